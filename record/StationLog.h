// The station's log: one line per update, from any of the three programs, in
// "station-COMPUTER.csv" and one JSON object a line in
// "station-COMPUTER.jsonl" of the records folder, for a quality engineer to
// count (qdx-update-cli report). Lines are appended whole under a lock, so
// two programs of one station never interleave theirs; the CSV's header is
// written once, with the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace record {

inline constexpr int kStationStages = 5;  // boot loader, firmware, parameters, interpolator, FPGA
inline constexpr int kStationFiles = 4;

struct StationEntry {
    std::string started;  // local time with its UTC offset: 2026-12-13T20:55:01+01:00
    std::string computer, user, tool;
    std::string serial;  // hexadecimal as the device shows it; empty: never told
    std::string result;  // OK, ERROR
    double seconds = 0;
    std::array<int32_t, kStationStages> attempts{};  // per stage, 0: not started
    std::string firmwareBefore, firmwareAfter;       // a.b.c.d; empty: not known
    std::array<std::string, kStationFiles> sha256;   // the update files'; empty: not hashed
    std::string firmwareFile;                        // the firmware's update file, by name
    std::string record;                              // the record's file name
    std::string lastRed;                             // the last Red line before the end
};

// The stage names the CSV's columns and the JSON's members use.
extern const char* const kStationStageNames[kStationStages];

// "station-COMPUTER", the computer's name kept to letters, digits, '.', '-'
// and '_' (others become '_').
std::string StationStem(const std::string& computer);

std::string StationCsvHeader();
std::string StationCsvLine(const StationEntry& entry);
std::string StationJsonLine(const StationEntry& entry);

// Appends the entry to both files of the folder. False when either could not
// be written; `reason` says which and why.
bool AppendStationEntry(const std::string& folder, const StationEntry& entry, std::string& reason);

}  // namespace record
