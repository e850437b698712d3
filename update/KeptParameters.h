// The device's system parameters kept in files of the records folder. Before
// the update erases their area it writes the 64 values it read to
// "parameters-SERIAL-pending.txt", the mark that the area may be erased; once
// the stage has succeeded the file becomes "parameters-SERIAL.txt", the last
// values kept for that device. A device whose area stays erased (the stage
// failed for good, the tool or the computer stopped) starts with 0xFFFFFFFF
// for each parameter: the next update programs the kept values instead, and
// never programs kept values over a device's own.
//
// A file holds the serial number, the tool's version, the time, the 64 values
// and a checksum; one that cannot be read whole is never overwritten, renamed
// or removed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "update/UpdateState.h"

namespace update {

using ParameterArray = std::array<int32_t, kParameterCount>;

// The files' names.
std::string PendingParametersName(uint32_t serial);
std::string LastParametersName(uint32_t serial);

// Every value reads 0xFFFFFFFF: the device found its area erased or damaged.
bool ParametersErased(const ParameterArray& values);

// A file's whole text for the device's values: also what a record holds, so
// that its lines, saved as a file, restore the device.
std::string KeptParametersText(uint32_t serial, const ParameterArray& values);

struct KeptFile {
    enum class State { Missing, Read, NotRead };
    State state = State::Missing;
    ParameterArray values{};
    std::string path;
    std::string reason;  // NotRead: why, e.g. "is a folder", "its checksum does not match"
    // Read from the format of an earlier version, with neither serial number
    // nor checksum: good for a comparison, never programmed into a device.
    bool unchecked = false;
};
// Reads the text of a kept file for the device; also the files of earlier
// versions, which held the values alone.
KeptFile ParseKeptParameters(const std::string& text, uint32_t serial);

// The files of one folder, and the values read from each device in this run
// of the tool (an update that failed after the erase and could not keep its
// copy on disk still finds them for its next try).
class KeptStore {
public:
    // The folder of the files: the records folder unless one is given.
    void SetFolder(const std::string& folder);
    std::string Folder() const;
    // The files' paths ("" when no folder is known).
    std::string PendingPath(uint32_t serial) const;
    std::string LastPath(uint32_t serial) const;

    KeptFile LoadPending(uint32_t serial) const;
    KeptFile LoadLast(uint32_t serial) const;

    // Newest last.
    void RememberRead(uint32_t serial, const ParameterArray& values);
    bool Remembered(uint32_t serial, ParameterArray& values) const;

    // Writes the values and the mark with one flush; true when the file is on
    // the disk. `reason` says why not.
    bool SavePending(uint32_t serial, const ParameterArray& values, std::string& reason);
    // The mark goes: the pending file becomes the last values kept. True when
    // it did (or there was no mark); `reason` says why not.
    bool ClearPending(uint32_t serial, std::string& reason);

private:
    std::string PathFor(uint32_t serial, const char* ending) const;
    KeptFile Load(uint32_t serial, const char* ending) const;

    bool folderGiven_ = false;
    std::string folder_;
    std::map<uint32_t, ParameterArray> readThisRun_;
};

}  // namespace update
