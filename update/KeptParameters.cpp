/*
 * Reads and writes each device's parameter files. KeptStore uses the given folder, or else the
 * records folder, to build the "parameters-SERIAL-pending.txt" and "parameters-SERIAL.txt" paths,
 * and loads either one through ParseKeptParameters. KeptParametersText writes a title, three
 * header lines, one "INDEX VALUE" line per parameter and a CRC-32 over all of them, and the parser
 * checks each of these. It also accepts the title-values-"end" layout under kEarlierTitle, which
 * it marks unchecked. ClearPending renames the pending file over the last one, and readThisRun_
 * keeps the values read from each serial in memory for the rest of the run.
 */
#include "update/KeptParameters.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/System.h"
#include "platform/UserFiles.h"
#include "qdx_version.h"

namespace update {
namespace {

constexpr const char* kTitle = "QDX-Update system parameters";
constexpr const char* kSerialKey = "Serial number: ";
constexpr const char* kToolKey = "Tool: ";
constexpr const char* kWrittenKey = "Written: ";
constexpr const char* kChecksumKey = "Checksum: ";
// kHeaderLines counts the lines before the first value, so value n sits at index 4 + n and the
// checksum line comes right after the last value.
constexpr int kHeaderLines = 4;  // title, serial number, tool, time
// The files of earlier versions: the title, the values, "end".
constexpr const char* kEarlierTitle = "QDX-Update system parameters, pending";
constexpr const char* kEarlierEnd = "end";
// A whole file is about 1.2 kB; anything much larger is not one.
constexpr size_t kMostBytes = 8192;

constexpr const char* kPendingEnding = "-pending.txt";
constexpr const char* kLastEnding = ".txt";

// The serial is printed as uppercase hex without leading zeros, so serial 0x1A2B with
// kPendingEnding gives "parameters-1A2B-pending.txt"; the 48-byte buffer holds the eight-digit
// case with either ending.
std::string NameFor(uint32_t serial, const char* ending) {
    char name[48];
    std::snprintf(name, sizeof name, "parameters-%X%s", static_cast<unsigned>(serial), ending);
    return name;
}

// CRC-32 (the common reflected polynomial): a changed digit, a swapped or
// doubled line all change it.
uint32_t Crc32(const std::string& text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : text) {
        crc ^= static_cast<uint8_t>(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for odd values, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Checksums are written and compared with "%08X", so a CRC below 0x10000000 keeps its leading
// zeros and the parser's string comparison matches exactly; serials use plain "%X".
std::string Hex(uint32_t value, const char* format = "%X") {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

std::string Now() {
    const platform::LocalTime t = platform::LocalNow();
    const int offset = platform::UtcOffsetMinutes();
    // The offset is written as a sign, then hours and minutes of its size: -330 minutes gives
    // "UTC-05:30" and 60 gives "UTC+01:00".
    const int size = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC%c%02d:%02d", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, offset < 0 ? '-' : '+', size / 60,
                  size % 60);
    return text;
}

bool StartsWith(const std::string& line, const char* key, std::string& rest) {
    const std::string k = key;
    // A line shorter than the key compares unequal here, so the function returns false without
    // reading past the line.
    if (line.compare(0, k.size(), k) != 0) return false;
    rest = line.substr(k.size());
    return true;
}

// "INDEX VALUE", both decimal, the value a signed 32-bit number.
bool ParseValueLine(const std::string& line, int index, int32_t& value) {
    // The index must match exactly, so a swapped line fails: "3 -1" passes for index 3 and stores
    // -1, but fails for index 4.
    const std::string expected = std::to_string(index) + " ";
    if (line.compare(0, expected.size(), expected) != 0) return false;
    const std::string number = line.substr(expected.size());
    // Eleven characters is the length of "-2147483648". A lone "-", a "+", spaces and a minus
    // anywhere but first are rejected before strtoll, and the range check catches values like
    // "99999999999".
    if (number.empty() || number.size() > 11) return false;
    for (size_t i = 0; i < number.size(); ++i) {
        const char c = number[i];
        if (!((c >= '0' && c <= '9') || (c == '-' && i == 0 && number.size() > 1))) return false;
    }
    const long long v = std::strtoll(number.c_str(), nullptr, 10);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

KeptFile NotRead(std::string reason) {
    KeptFile file;
    file.state = KeptFile::State::NotRead;
    file.reason = std::move(reason);
    return file;
}

// The title is at index 0, the values at indexes 1 to kParameterCount, and kEarlierEnd comes right
// after them; with no serial or checksum to check, the result is marked unchecked.
KeptFile ParseEarlier(const std::vector<std::string>& lines) {
    KeptFile file;
    if (lines.size() < kParameterCount + 2 || lines[kParameterCount + 1] != kEarlierEnd)
        return NotRead("it ends early or is damaged");
    for (int n = 0; n < kParameterCount; ++n)
        if (!ParseValueLine(lines[static_cast<size_t>(n) + 1], n,
                            file.values[static_cast<size_t>(n)]))
            return NotRead("line " + std::to_string(n + 2) + " is damaged");
    // Blank lines after the end are allowed, but any other text is not.
    for (size_t i = kParameterCount + 2; i < lines.size(); ++i)
        if (!lines[i].empty()) return NotRead("it goes on after its end");
    file.state = KeptFile::State::Read;
    file.unchecked = true;
    return file;
}

}  // namespace

void KeptStore::SetFolder(const std::string& folder) {
    folderGiven_ = true;
    folder_ = folder;
}

// This is empty when no folder was given and the records folder is unknown; PathFor then returns
// "", and Load reports Missing.
std::string KeptStore::Folder() const { return folderGiven_ ? folder_ : platform::RecordsFolder(); }

std::string KeptStore::PathFor(uint32_t serial, const char* ending) const {
    const std::string folder = Folder();
    return folder.empty() ? "" : platform::JoinPath(folder, NameFor(serial, ending));
}

KeptFile KeptStore::Load(uint32_t serial, const char* ending) const {
    KeptFile file;
    file.path = PathFor(serial, ending);
    if (file.path.empty()) return file;  // no folder: nothing kept
    std::string text, reason;
    switch (platform::ReadWholeFile(file.path, kMostBytes, text, reason)) {
        case platform::WholeFile::Missing: return file;
        case platform::WholeFile::NotRead:
            // A folder holds no values: nothing is kept there, and the safety
            // copy, which cannot take its place, says so.
            if (reason == "is a folder") return file;
            file.state = KeptFile::State::NotRead;
            file.reason = reason;
            return file;
        case platform::WholeFile::Read: break;
    }
    // ParseKeptParameters returns a fresh KeptFile without a path, so the path is saved here and
    // put back afterwards.
    const std::string path = file.path;
    file = ParseKeptParameters(text, serial);
    file.path = path;
    return file;
}

std::string PendingParametersName(uint32_t serial) { return NameFor(serial, kPendingEnding); }
std::string LastParametersName(uint32_t serial) { return NameFor(serial, kLastEnding); }
std::string KeptStore::PendingPath(uint32_t serial) const {
    return PathFor(serial, kPendingEnding);
}
std::string KeptStore::LastPath(uint32_t serial) const { return PathFor(serial, kLastEnding); }

bool ParametersErased(const ParameterArray& values) {
    for (const int32_t v : values)
        if (v != -1) return false;
    return true;
}

std::string KeptParametersText(uint32_t serial, const ParameterArray& values) {
    std::string text = std::string(kTitle) + "\n";
    text += kSerialKey + Hex(serial) + "\n";
    text += std::string(kToolKey) + "QDX-Update " + QDX_VERSION + "\n";
    text += kWrittenKey + Now() + "\n";
    for (int n = 0; n < kParameterCount; ++n)
        text += std::to_string(n) + " " + std::to_string(values[static_cast<size_t>(n)]) + "\n";
    // The checksum covers every line before it, newlines included, and the parser rebuilds the
    // same string from its split lines.
    return text + kChecksumKey + Hex(Crc32(text), "%08X") + "\n";
}

KeptFile ParseKeptParameters(const std::string& text, uint32_t serial) {
    // Lines end in LF or CR LF (a file copied out of a record on Windows).
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still taken, and text ending in "\n" adds no empty line
        // after it.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    if (lines.empty()) return NotRead("it is empty");
    if (lines[0] == kEarlierTitle) return ParseEarlier(lines);
    if (lines[0] != kTitle) return NotRead("it is not a file of kept system parameters");
    // This is the index of the checksum line: the title and three header lines come first, then
    // one line per parameter.
    constexpr size_t kChecksumLine = kHeaderLines + kParameterCount;
    if (lines.size() <= kChecksumLine) return NotRead("it ends early");
    std::string rest;
    // The serial must be up to eight uppercase hex digits, as Hex writes them; lowercase or a "0x"
    // prefix fails. The tool and time lines are never parsed, only covered by the checksum.
    if (!StartsWith(lines[1], kSerialKey, rest) || rest.empty() || rest.size() > 8 ||
        rest.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        return NotRead("line 2 is damaged");
    // The serial is compared as a number, so "00001A2B" also matches serial 0x1A2B.
    if (std::strtoul(rest.c_str(), nullptr, 16) != serial)
        return NotRead("it holds the values of serial number " + rest);
    KeptFile file;
    for (int n = 0; n < kParameterCount; ++n)
        if (!ParseValueLine(lines[kHeaderLines + static_cast<size_t>(n)], n,
                            file.values[static_cast<size_t>(n)]))
            return NotRead("line " + std::to_string(kHeaderLines + n + 1) + " is damaged");
    std::string covered;
    // CRs were stripped and each line gets "\n" back, so a CR LF copy yields the same CRC as the
    // LF file that was written.
    for (size_t i = 0; i < kChecksumLine; ++i) covered += lines[i] + "\n";
    if (!StartsWith(lines[kChecksumLine], kChecksumKey, rest) ||
        rest != Hex(Crc32(covered), "%08X"))
        return NotRead("its checksum does not match");
    for (size_t i = kChecksumLine + 1; i < lines.size(); ++i)
        if (!lines[i].empty()) return NotRead("it goes on after its checksum");
    file.state = KeptFile::State::Read;
    return file;
}

void KeptStore::RememberRead(uint32_t serial, const ParameterArray& values) {
    // A later read of the same serial replaces its earlier values.
    readThisRun_[serial] = values;
}

bool KeptStore::Remembered(uint32_t serial, ParameterArray& values) const {
    const auto found = readThisRun_.find(serial);
    if (found == readThisRun_.end()) return false;
    values = found->second;
    return true;
}

KeptFile KeptStore::LoadPending(uint32_t serial) const { return Load(serial, kPendingEnding); }
KeptFile KeptStore::LoadLast(uint32_t serial) const { return Load(serial, kLastEnding); }

bool KeptStore::SavePending(uint32_t serial, const ParameterArray& values, std::string& reason) {
    const std::string folder = Folder();
    if (folder.empty()) {
        reason = "no records folder is known";
        return false;
    }
    // The folder is made first, so the first save into a new records folder can succeed.
    if (!platform::MakeFolders(folder)) {
        reason = "the folder " + folder + " cannot be made";
        return false;
    }
    return platform::ReplaceFileWhole(PendingPath(serial), KeptParametersText(serial, values),
                                      reason);
}

bool KeptStore::ClearPending(uint32_t serial, std::string& reason) {
    const std::string pending = PendingPath(serial);
    std::string text;
    // Only a Missing result counts as no mark; any other outcome of the read goes on to the
    // rename.
    if (pending.empty() ||
        platform::ReadWholeFile(pending, kMostBytes, text, reason) == platform::WholeFile::Missing)
        return true;
    // Whatever stands at the last file's name is replaced only when it is a
    // file: a pending file that was there is one the update wrote itself.
    return platform::RenameFileOver(pending, LastPath(serial), reason);
}

}  // namespace update
