/*
 * Keeps the values read from a device in "parameters-SERIAL-pending.txt", under a folder held in
 * file-scope state. SetPendingParametersFolder fixes that folder; until it is called, every call
 * asks for the records folder. Saving writes a title line, one "INDEX VALUE" line per parameter
 * and "end", and loading accepts only that sequence. Clearing renames the pending file to
 * "parameters-SERIAL.txt". The title line equals kEarlierTitle in KeptParameters.cpp, whose parser
 * reads such files as unchecked.
 */
#include "update/PendingParameters.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/UserFiles.h"

namespace update {
namespace {

constexpr const char* kFirstLine = "QDX-Update system parameters, pending";
constexpr const char* kLastLine = "end";
constexpr size_t kMostBytes = 4096;

bool folderGiven = false;
std::string givenFolder;

std::string Folder() { return folderGiven ? givenFolder : platform::RecordsFolder(); }

std::string NameFor(uint32_t serial, const char* ending) {
    char name[48];
    std::snprintf(name, sizeof name, "parameters-%X%s", static_cast<unsigned>(serial), ending);
    return name;
}

std::string PathFor(uint32_t serial, const char* ending) {
    const std::string folder = Folder();
    return folder.empty() ? "" : platform::JoinPath(folder, NameFor(serial, ending));
}

constexpr const char* kPendingEnding = "-pending.txt";

}  // namespace

void SetPendingParametersFolder(const std::string& folder) {
    folderGiven = true;
    givenFolder = folder;
}

std::string PendingParametersName(uint32_t serial) { return NameFor(serial, kPendingEnding); }

std::string PendingParametersPath(uint32_t serial) { return PathFor(serial, kPendingEnding); }

bool SavePendingParameters(uint32_t serial, const ParameterValues& values) {
    const std::string path = PendingParametersPath(serial);
    if (path.empty() || !platform::MakeFolders(Folder())) return false;
    // Written beside it first and then put in its place, so that a pending
    // file is always whole: a stop halfway leaves the earlier one, if any.
    const std::string partial = path + ".new";
    // Any ".new" file left behind by a stop is removed before a fresh one is created.
    platform::RemoveFile(partial);
    platform::LineFile file;
    if (!file.Create(partial)) return false;
    bool written = file.Append(std::string(kFirstLine) + "\n");
    // Appending stops at the first failed write; Close still runs, but the rename is skipped,
    // which leaves any earlier pending file in place.
    for (int n = 0; written && n < kParameterCount; ++n)
        written = file.Append(std::to_string(n) + " " + std::to_string(values[n]) + "\n");
    written = written && file.Append(std::string(kLastLine) + "\n");
    file.Close();
    return written && platform::RenameOver(partial, path);
}

bool LoadPendingParameters(uint32_t serial, ParameterValues& values) {
    const std::string path = PendingParametersPath(serial);
    std::string text;
    if (path.empty() || !platform::ReadFileText(path, text, kMostBytes)) return false;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kFirstLine) return false;
    ParameterValues read{};
    for (int n = 0; n < kParameterCount; ++n) {
        if (!std::getline(lines, line)) return false;
        // "INDEX VALUE", both decimal.
        char* end = nullptr;
        const long long index = std::strtoll(line.c_str(), &end, 10);
        // The index digits must be followed by a space, and strtoll then skips any further
        // whitespace before the value; for example, "3 -1" gives index 3 and value -1, while text
        // after the value fails the '\0' check.
        if (end == line.c_str() || *end != ' ') return false;
        const char* valueText = end + 1;
        const long long value = std::strtoll(valueText, &end, 10);
        if (end == valueText || *end != '\0' || index != n || value < INT32_MIN ||
            value > INT32_MAX)
            return false;
        read[n] = static_cast<int32_t>(value);
    }
    if (!std::getline(lines, line) || line != kLastLine) return false;
    // values is written only after the whole file checks out, so a failed load leaves the caller's
    // array untouched.
    for (int n = 0; n < kParameterCount; ++n) values[n] = read[n];
    return true;
}

void ClearPendingParameters(uint32_t serial) {
    const std::string path = PendingParametersPath(serial);
    // No outcome is returned, and an empty path, meaning no folder is known, skips the rename.
    if (!path.empty()) platform::RenameOver(path, PathFor(serial, ".txt"));
}

}  // namespace update
