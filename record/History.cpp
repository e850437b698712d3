/*
 * Lists the records folder and keeps the names IsRecordName accepts. It sorts them in descending
 * order so the newest time stamp comes first. HistoryLine turns each record's text into one
 * history line, and the loop stops once count lines are gathered.
 */
#include "record/History.h"

#include <algorithm>

#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "record/RecordFormat.h"

namespace record {
namespace {

std::string OrQuestion(const std::string& value) { return value.empty() ? "?" : value; }

}  // namespace

std::wstring HistoryLine(const std::string& record) {
    // Text not starting with the record title yields an empty line, which HistoryLines skips.
    if (record.rfind(kRecordTitle, 0) != 0) return {};
    const std::string start = KeyValue(record, kDeviceAtStartKey);
    const std::string end = KeyValue(record, kDeviceAtEndKey);
    const std::string result = KeyValue(record, kResultKey);
    const std::string duration = KeyValue(record, kDurationKey);
    const std::string line = OrQuestion(KeyValue(record, kStartedKey)) + "  " +
                             OrQuestion(FieldValue(start, kSerialNumberLabel)) + "  " +
                             OrQuestion(FieldValue(start, kFirmwareVersionLabel)) + " -> " +
                             OrQuestion(FieldValue(end, kFirmwareVersionLabel)) + "  " +
                             (result.empty() ? "no end" : result) + "  " +
                             (duration.empty() ? "-" : duration);
    std::wstring wide;
    for (char c : line)
        wide.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'?');
    return wide;
}

std::vector<std::wstring> HistoryLines(const std::string& folder, size_t count) {
    std::vector<std::string> names = platform::ListFiles(folder);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return !IsRecordName(n); }),
                names.end());
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<std::wstring> lines;
    for (const std::string& name : names) {
        // Checked before reading: a count of 0 reads no file, and skipped files do not count
        // toward it.
        if (lines.size() >= count) break;
        std::string text;
        // A file that cannot be read within the 4 MiB limit (4u << 20 bytes) is skipped.
        if (!platform::ReadFileText(platform::JoinPath(folder, name), text, 4u << 20)) continue;
        std::wstring line = HistoryLine(text);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace record
