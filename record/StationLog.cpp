/*
 * Formats one StationEntry as a CSV line and as a JSON line, and appends each to its own file of
 * the station. The stage and file name tables name both the CSV columns and the JSON members.
 * StationCsvHeader must list the columns in the order StationCsvLine writes them.
 * AppendStationEntry hands AppendLocked the CSV header with every CSV line, and an empty header
 * for the JSONL file.
 */
#include "record/StationLog.h"

#include <cstdio>

#include "platform/UserFiles.h"

namespace record {

const char* const kStationStageNames[kStationStages] = {"bootloader", "firmware", "parameters",
                                                        "interpolator", "fpga"};
namespace {

const char* const kFileNames[kStationFiles] = {"bootloader", "firmware", "interpolator", "fpga"};

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string Csv(const std::string& text) {
    // Text without a comma, quote or line end stays bare. Otherwise it is quoted with each quote
    // doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Number(double seconds) {
    char text[32];
    // One decimal: 12.345 seconds gives "12.3".
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

std::string StationStem(const std::string& computer) {
    // An empty name becomes "unknown". Each byte outside the kept set turns into '_', so "LAB
    // PC#2" gives "station-LAB_PC_2".
    std::string name = computer.empty() ? std::string("unknown") : computer;
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!kept) c = '_';
    }
    return "station-" + name;
}

std::string StationCsvHeader() {
    std::string header = "started,computer,user,tool,serial,result,seconds";
    // 21 columns: seven fields, five attempt counts, three firmware fields, four hashes, record
    // and last_red.
    for (const char* stage : kStationStageNames) header.append(",attempts_").append(stage);
    header += ",firmware_before,firmware_after,firmware_file";
    for (const char* file : kFileNames) header.append(",sha256_").append(file);
    header += ",record,last_red";
    return header;
}

std::string StationCsvLine(const StationEntry& e) {
    // Appended piece by piece: one line, and no temporaries for the compiler
    // to take for overlapping copies.
    std::string line;
    const auto field = [&line](const std::string& text) {
        if (!line.empty()) line += ',';
        line += Csv(text);
    };
    // Same order as StationCsvHeader; changing one without the other shifts every column after it.
    for (const std::string* text :
         {&e.started, &e.computer, &e.user, &e.tool, &e.serial, &e.result})
        field(*text);
    field(Number(e.seconds));
    for (const int32_t attempts : e.attempts) field(std::to_string(attempts));
    for (const std::string* text : {&e.firmwareBefore, &e.firmwareAfter, &e.firmwareFile})
        field(*text);
    for (const std::string& sha : e.sha256) field(sha);
    field(e.record);
    field(e.lastRed);
    return line;
}

std::string StationJsonLine(const StationEntry& e) {
    std::string line = "{";
    const auto member = [&line](const char* name, const std::string& jsonValue) {
        // No comma after an opening brace, so the first member of the outer object and of each
        // nested one stands bare.
        if (line.size() > 1 && line.back() != '{') line += ',';
        line += '"';
        line += name;
        line += "\":";
        line += jsonValue;
    };
    member("started", Json(e.started));
    member("computer", Json(e.computer));
    member("user", Json(e.user));
    member("tool", Json(e.tool));
    member("serial", Json(e.serial));
    member("result", Json(e.result));
    member("seconds", Number(e.seconds));
    // Passing "{" as the value opens a nested object whose members follow; the brace added below
    // closes it directly.
    member("attempts", "{");
    for (int i = 0; i < kStationStages; ++i)
        member(kStationStageNames[i], std::to_string(e.attempts[static_cast<size_t>(i)]));
    line += '}';
    member("firmware_before", Json(e.firmwareBefore));
    member("firmware_after", Json(e.firmwareAfter));
    member("firmware_file", Json(e.firmwareFile));
    member("sha256", "{");
    for (int i = 0; i < kStationFiles; ++i)
        member(kFileNames[i], Json(e.sha256[static_cast<size_t>(i)]));
    line += '}';
    member("record", Json(e.record));
    member("last_red", Json(e.lastRed));
    line += '}';
    return line;
}

bool AppendStationEntry(const std::string& folder, const StationEntry& entry, std::string& reason) {
    const std::string stem = platform::JoinPath(folder, StationStem(entry.computer));
    const std::string end = platform::kLineEnd;
    std::string why;
    bool ok = true;
    // A failed CSV write still lets the JSONL write run; if both fail, their reasons are joined in
    // reason with "; ".
    if (!platform::AppendLocked(stem + ".csv", StationCsvHeader() + end,
                                StationCsvLine(entry) + end, why)) {
        reason = stem + ".csv " + why;
        ok = false;
    }
    if (!platform::AppendLocked(stem + ".jsonl", "", StationJsonLine(entry) + end, why)) {
        reason += (ok ? "" : "; ") + stem + ".jsonl " + why;
        ok = false;
    }
    return ok;
}

}  // namespace record
