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
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

}  // namespace

std::string StationStem(const std::string& computer) {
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
    for (const char* stage : kStationStageNames) header += std::string(",attempts_") + stage;
    header += ",firmware_before,firmware_after,firmware_file";
    for (const char* file : kFileNames) header += std::string(",sha256_") + file;
    return header + ",record,last_red";
}

std::string StationCsvLine(const StationEntry& e) {
    std::string line = Csv(e.started) + "," + Csv(e.computer) + "," + Csv(e.user) + "," +
                       Csv(e.tool) + "," + Csv(e.serial) + "," + Csv(e.result) + "," +
                       Number(e.seconds);
    for (const int32_t attempts : e.attempts) line += "," + std::to_string(attempts);
    line += "," + Csv(e.firmwareBefore) + "," + Csv(e.firmwareAfter) + "," + Csv(e.firmwareFile);
    for (const std::string& sha : e.sha256) line += "," + Csv(sha);
    return line + "," + Csv(e.record) + "," + Csv(e.lastRed);
}

std::string StationJsonLine(const StationEntry& e) {
    std::string line = "{\"started\":" + Json(e.started) + ",\"computer\":" + Json(e.computer) +
                       ",\"user\":" + Json(e.user) + ",\"tool\":" + Json(e.tool) +
                       ",\"serial\":" + Json(e.serial) + ",\"result\":" + Json(e.result) +
                       ",\"seconds\":" + Number(e.seconds) + ",\"attempts\":{";
    for (int i = 0; i < kStationStages; ++i)
        line += std::string(i == 0 ? "" : ",") + "\"" + kStationStageNames[i] +
                "\":" + std::to_string(e.attempts[static_cast<size_t>(i)]);
    line += "},\"firmware_before\":" + Json(e.firmwareBefore) +
            ",\"firmware_after\":" + Json(e.firmwareAfter) +
            ",\"firmware_file\":" + Json(e.firmwareFile) + ",\"sha256\":{";
    for (int i = 0; i < kStationFiles; ++i)
        line += std::string(i == 0 ? "" : ",") + "\"" + kFileNames[i] +
                "\":" + Json(e.sha256[static_cast<size_t>(i)]);
    return line + "},\"record\":" + Json(e.record) + ",\"last_red\":" + Json(e.lastRed) + "}";
}

bool AppendStationEntry(const std::string& folder, const StationEntry& entry,
                        std::string& reason) {
    const std::string stem = platform::JoinPath(folder, StationStem(entry.computer));
    const std::string end = platform::kLineEnd;
    std::string why;
    bool ok = true;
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
