// The device's parameters and registers that the tool reads or writes by
// number.
#pragma once

#include <cstdint>

namespace update {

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

}  // namespace update
