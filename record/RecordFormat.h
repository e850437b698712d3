// The format of the update records and saved logs, written and read back only
// through here: the header keys, the labels of the window's fields that the
// records carry, the time stamps and the file names.
#pragma once

#include <string>

#include "platform/UserFiles.h"
#include "update/WindowOps.h"

namespace record {

// The labels of the window's version and serial number fields: the window
// shows "Serial Number: 1A2B", and records and saved logs carry it as shown.
inline constexpr const wchar_t* kFirmwareVersionLabel = L"Firmw. Version:";
inline constexpr const wchar_t* kSerialNumberLabel = L"Serial Number:";

// A record's first line, and the keys of its header and end.
inline constexpr const char* kRecordTitle = "QDX-Update record";
inline constexpr const char* kToolKey = "Tool: ";
inline constexpr const char* kProgramKey = "Program: ";
inline constexpr const char* kWorkingFolderKey = "Working folder: ";
inline constexpr const char* kSystemKey = "System: ";
inline constexpr const char* kComputerKey = "Computer: ";
inline constexpr const char* kUserKey = "User: ";
inline constexpr const char* kStartedKey = "Started: ";
inline constexpr const char* kUtcOffsetKey = "UTC offset: ";
inline constexpr const char* kDeviceAtStartKey = "Device at start: ";
// Present when the update's device traffic was recorded: its file and data.
inline constexpr const char* kDeviceTrafficKey = "Device traffic: ";
inline constexpr const char* kResultKey = "Result: ";
inline constexpr const char* kDurationKey = "Duration: ";
inline constexpr const char* kDeviceAtEndKey = "Device at end: ";

// "KEY VALUE", a line of a record or a saved log (without its end).
std::wstring KeyLine(const char* key, const std::wstring& value);
// The value of the first line that starts with the key, after the first
// line; empty when there is none.
std::string KeyValue(const std::string& text, const char* key);
// The value after a field's label within a "Device at ..." line
// ("Serial Number: 1A2B" in "... | Serial Number: 1A2B"); empty when absent.
std::string FieldValue(const std::string& device, const wchar_t* label);

// "2026-12-13 01:02:03": when a record started, when a log was saved.
std::wstring Timestamp(const platform::LocalTime& t);

// The file names: "20261213-010203-1A2B.txt" for a record (the serial number
// of the device last seen in its firmware, -1 for none: "unknown"),
// "20261213-010203-log.txt" for a saved log; the stems are without ".txt".
inline constexpr const char* kFileEnding = ".txt";
// The device traffic beside a record: the record's name with this ending.
inline constexpr const char* kTrafficFileEnding = ".traffic";
std::string RecordStem(const platform::LocalTime& t, int64_t serial);
std::string SavedLogStem(const platform::LocalTime& t);
// A record's name, not a saved log's or any other file's.
bool IsRecordName(const std::string& name);

// How a log line's colour is written: "Blue", "Red", "Green" or "Black"
// (every other value draws as Black).
const wchar_t* ColourName(update::LogColour colour);

}  // namespace record
