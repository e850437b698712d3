// The device's system parameters kept in a file of the records folder while
// the update erases and programs their area: a device whose area stays erased
// (the stage failed for good, the tool or the computer stopped) would start
// with 0xFFFFFFFF for each, and the next update would read those and write
// them back. That next update finds the file marked pending and programs the
// kept values instead.
//
// One file per device, named by its serial number:
// "parameters-SERIAL-pending.txt" while the mark stands, renamed to
// "parameters-SERIAL.txt" once the parameter stage succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "update/UpdateState.h"

namespace update {

using ParameterValues = int32_t[kParameterCount];

// The folder of the files: the records folder unless a test gives another.
void SetPendingParametersFolder(const std::string& folder);
// The pending file's name, and its path ("" when no folder is known).
std::string PendingParametersName(uint32_t serial);
std::string PendingParametersPath(uint32_t serial);

// Writes the values and the mark; each line is on the disk when it returns
// true.
bool SavePendingParameters(uint32_t serial, const ParameterValues& values);
// True when the device has a whole pending file; `values` then holds its values.
bool LoadPendingParameters(uint32_t serial, ParameterValues& values);
// The stage succeeded: the mark goes, the values stay as the last ones kept.
void ClearPendingParameters(uint32_t serial);

}  // namespace update
