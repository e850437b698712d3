// What the device is, by number: its flash sectors, the parameters and
// registers the tool reads or writes, the status byte of its flash calls, and
// its JTAG programmer's status word, buffers and failure codes. The engine,
// the simulated device and the tests all name them from here.
#pragma once

#include <cstdint>

namespace device {

// ---- the device's serial number ------------------------------------------------------------

// 0 and 0xFFFFFFFF (an erased number) are read from devices whose number was
// never set or was lost: they name no device.
inline constexpr bool SerialNumberNamesADevice(uint32_t serial) {
    return serial != 0 && serial != 0xFFFFFFFFu;
}

// ---- flash sectors, by the id the erase and program calls take ----------------------------

inline constexpr uint8_t kBootloaderSector = 0;
inline constexpr uint8_t kFirmwareSector = 1;
inline constexpr uint8_t kParameterSector = 2;
inline constexpr uint8_t kUserParameterSector = 3;
inline constexpr uint8_t kSystemParameterSector = 4;  // the 64 system parameters, plain
inline constexpr uint8_t kInterpolatorSector = 5;
inline constexpr uint8_t kMotorSinustableSector = 6;
inline constexpr uint8_t kUserFlash0Sector = 7;
inline constexpr uint8_t kUserFlash1Sector = 8;
inline constexpr uint8_t kUserFlash2Sector = 9;
inline constexpr uint8_t kUserFlash3Sector = 10;

// The two FPGAs are no flash: the JTAG programmer loads them, by target.
inline constexpr uint8_t kQdxFpgaTarget = 0;  // the device's own
inline constexpr uint8_t kRvqFpgaTarget = 1;  // an attached RVQ module's
// Their areas' ids, numbered on from the sectors'.
inline constexpr int8_t kQdxFpgaId = 21;
inline constexpr int8_t kRvqFpgaId = 23;

// An erase or a page program that the device carried out answers status byte
// 0; any other value is its refusal.
inline constexpr uint8_t kFlashStatusOk = 0;

// ---- parameters and registers --------------------------------------------------------------

// System parameters (the first 64 are read and written back by an update).
inline constexpr int32_t kHardwareVersionParameter = 2;
inline constexpr int32_t kDateParameter = 3;

// The version of the module parameter set. Older firmware has no parameter
// 511 and keeps the version in 255.
inline constexpr int32_t kModuleVersionParameter = 511;
inline constexpr int32_t kOldModuleVersionParameter = 255;

// The module parameters an update sets to 0 after the saves, in this order.
inline constexpr int32_t kFirstClearedModuleParameter = 230;
inline constexpr int32_t kLastClearedModuleParameter = 238;

// The ICMQ version, a register of module 0. A value above kIcmqVersionLimit
// is no version the device has: it is shown as 0.
inline constexpr int32_t kIcmqModule = 0;
inline constexpr int32_t kIcmqVersionRegister = 252;
inline constexpr uint32_t kIcmqVersionLimit = 0x80000000u;

// ---- the JTAG programmer -------------------------------------------------------------------

// Its status word: the finished bit; any of the failed bits means it failed,
// and the low byte is then its failure code.
inline constexpr uint16_t kJtagFinished = 0x1000;
inline constexpr uint16_t kJtagFailedBits = 0xE000;
inline constexpr uint16_t kJtagCodeBits = 0x00FF;

// Its failure codes.
inline constexpr uint8_t kJtagVerificationFailure = 11;
inline constexpr uint8_t kJtagFileReadFailure = 12;
inline constexpr uint8_t kJtagVersionFailure = 13;
inline constexpr uint8_t kJtagInvalidFailure = 14;
inline constexpr uint8_t kJtagArgumentFailure = 15;
inline constexpr uint8_t kJtagCrcFailure = 16;
inline constexpr uint8_t kJtagNoRvqConnected = 20;

// Its two receive buffers, and the buffer word that says which are busy (the
// first's byte, the second's byte; non-zero: busy). A buffer takes
// kJtagBufferSize bytes from the moment it opens; one write takes at most
// kJtagChunk bytes.
inline constexpr int32_t kJtagBufferSize = 28000;
inline constexpr int32_t kJtagChunk = 56;
inline constexpr uint16_t kJtagFirstBufferBits = 0x00FF;
inline constexpr uint16_t kJtagSecondBufferBits = 0xFF00;

}  // namespace device
