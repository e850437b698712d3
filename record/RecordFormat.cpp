/*
 * Writes and parses the text pieces of records and saved logs: key lines and their values, device
 * fields, time stamps and file names. RecordStem and SavedLogStem build names that both start with
 * the same 15-character stamp. IsRecordName tells them apart by what follows it.
 */
#include "record/RecordFormat.h"

#include <cstdio>

#include "platform/Text.h"

namespace record {
namespace {

constexpr const char* kSavedLogSuffix = "-log";

// "20261213-010203", how a file name starts.
std::string NameStamp(const platform::LocalTime& t) {
    return platform::ToUtf8(platform::FormatText(L"%04d%02d%02d-%02d%02d%02d", t.year, t.month,
                                                 t.day, t.hour, t.minute, t.second));
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::wstring KeyLine(const char* key, const std::wstring& value) {
    return platform::Widen(key) + value;
}

std::string KeyValue(const std::string& text, const char* key) {
    const std::string start = std::string("\n") + key;
    // Searching for a line break before the key skips the title line and any key that does not
    // begin a line. For example, "T\nResult: OK\r\n" gives "OK" for "Result: ".
    const size_t at = text.find(start);
    if (at == std::string::npos) return {};
    const size_t from = at + start.size();
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string value = text.substr(from, end - from);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return value;
}

std::string FieldValue(const std::string& device, const wchar_t* label) {
    const std::string shown = platform::ToUtf8(label);
    const size_t at = device.find(shown);
    if (at == std::string::npos) return {};
    const size_t start = at + shown.size();
    // The value runs to the next " |" or to the text's end, with leading spaces dropped: "Linked |
    // Serial Number: 1A2B" gives "1A2B".
    const size_t end = device.find(" |", start);
    std::string value =
        device.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
}

std::wstring Timestamp(const platform::LocalTime& t) {
    return platform::FormatText(L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                                t.minute, t.second);
}

std::string RecordStem(const platform::LocalTime& t, int64_t serial) {
    if (serial < 0) return NameStamp(t) + "-unknown";
    char text[16];
    // Upper-case hexadecimal of the low 32 bits: 6699 gives "1A2B".
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(serial));
    return NameStamp(t) + "-" + text;
}

std::string SavedLogStem(const platform::LocalTime& t) { return NameStamp(t) + kSavedLogSuffix; }

bool IsRecordName(const std::string& name) {
    // "YYYYMMDD-HHMMSS-" and at least one character of the serial number.
    // A saved log's "-log" stands where a record has its serial number, also
    // in "-log-2.txt", the second one saved in the same second.
    constexpr size_t kStamp = 15;
    if (name.size() < kStamp + 5 || !EndsWith(name, kFileEnding)) return false;
    for (size_t i = 0; i < kStamp; ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        // Position 8 must be the '-' between date and time; the other 14 must be digits.
        if (i == 8 ? name[i] != '-' : !digit) return false;
    }
    if (name[kStamp] != '-') return false;
    const size_t serialEnd = name.find_first_of("-.", kStamp + 1);
    // Compares the text from the stamp's dash up to the next '-' or '.'. So "-log" in
    // "20261213-010203-log-2.txt" is rejected, while "-1A2B" is accepted.
    return name.substr(kStamp, serialEnd - kStamp) != kSavedLogSuffix;
}

const wchar_t* ColourName(update::LogColour colour) {
    switch (colour) {
        case update::LogColour::Blue: return L"Blue";
        case update::LogColour::Red: return L"Red";
        case update::LogColour::Green: return L"Green";
        // Black itself and every unlisted value land here.
        default: return L"Black";
    }
}

}  // namespace record
