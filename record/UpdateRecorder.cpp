#include "record/UpdateRecorder.h"

#include <map>
#include <mutex>
#include <vector>

#include "device/DeviceLibrary.h"
#include "platform/Sha256.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "qdx_version.h"
#include "record/CloseSummary.h"
#include "record/RecordFormat.h"
#include "update/Areas.h"
#include "update/Engine.h"
#include "update/KeptParameters.h"

namespace record {
namespace {

using update::firmwareVersionField;
using update::linkStatusField;
using update::serialNumberField;

#if defined(_WIN32)
constexpr const wchar_t* kSystem = L"Windows";
#else
constexpr const wchar_t* kSystem = L"Linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr const wchar_t* kArchitecture = L"x86_64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const wchar_t* kArchitecture = L"i686";
#elif defined(__aarch64__)
constexpr const wchar_t* kArchitecture = L"aarch64";
#else
constexpr const wchar_t* kArchitecture = L"unknown";
#endif

// "QDX-Update 1.0.0 (Linux x86_64)": the tool as a record names it.
std::wstring ToolText() {
    return platform::FormatText(L"QDX-Update %ls (%ls %ls)", platform::Widen(QDX_VERSION).c_str(),
                                kSystem, kArchitecture);
}

// A maker's library is a few megabytes at most; anything larger is not read whole.
constexpr size_t kLibraryReadLimit = 64u << 20;

std::wstring Seconds(int64_t ms) {
    return platform::FormatText(L"%lld.%03lld", static_cast<long long>(ms / 1000),
                                static_cast<long long>(ms % 1000));
}

// One update file as the header shows it: size, SHA-256 and header version, or
// why it could not be read. The file is opened the way the update opens it
// and closed again before the update's first step.
//
// This runs on the window thread when Update is pressed, before the update
// checks its files: only a file of a length its stage takes is read and
// hashed (a flash file's header and exactly its area, an FPGA file's header
// and at most kFpgaDataLimit), never a huge wrong one.
std::wstring DescribeFile(int row, std::string& sha256) {
    const std::wstring name = update::UpdateFileName(row);
    platform::InputFile file;
    if (!file.Open(name))
        return platform::FormatText(L"File: %ls | cannot be opened", name.c_str());
    uint64_t length = 0;
    if (!file.Length(length))
        return platform::FormatText(L"File: %ls | its length cannot be taken", name.c_str());
    const int area = update::kUpdateFileArea[row];
    const wchar_t* notHashed = nullptr;
    if (area == update::kFpgaQdxArea) {
        if (length > update::kHeaderSize + update::kFpgaDataLimit)
            notHashed = L"more data than an FPGA configuration holds";
    } else if (length != update::kHeaderSize + update::AreaSize(update::flashAreaTable[area])) {
        notHashed = L"not the length its area needs";
    }
    if (notHashed != nullptr)
        return platform::FormatText(L"File: %ls | %llu bytes | not hashed: %ls", name.c_str(),
                                    static_cast<unsigned long long>(length), notHashed);
    platform::Sha256 hash;
    uint8_t header[update::kHeaderSize] = {};
    size_t have = 0;
    std::vector<uint8_t> buffer(65536);
    // No more than the length checked, should the file grow meanwhile.
    for (uint64_t left = length; left > 0;) {
        const int32_t n = file.Read(
            buffer.data(), static_cast<uint32_t>(left < buffer.size() ? left : buffer.size()));
        if (n < 0)
            return platform::FormatText(L"File: %ls | %llu bytes | cannot be read", name.c_str(),
                                        static_cast<unsigned long long>(length));
        if (n == 0) break;
        for (size_t i = 0; have < update::kHeaderSize && i < static_cast<size_t>(n); ++i)
            header[have++] = buffer[i];
        hash.Add(buffer.data(), static_cast<size_t>(n));
        left -= static_cast<uint64_t>(n);
    }
    sha256 = hash.FinishHex();
    const std::wstring digest = platform::Widen(sha256.c_str());
    if (have < update::kHeaderSize)
        return platform::FormatText(
            L"File: %ls | %llu bytes | SHA-256 %ls | shorter than its header", name.c_str(),
            static_cast<unsigned long long>(length), digest.c_str());
    return platform::FormatText(L"File: %ls | %llu bytes | SHA-256 %ls | header version %04X",
                                name.c_str(), static_cast<unsigned long long>(length),
                                digest.c_str(),
                                static_cast<unsigned>(update::HeaderVersion(header, have)));
}

// The device library the tool has bound: where it is, its size and SHA-256,
// and on Windows its file version.
std::wstring DescribeLibraryFile(const std::string& path) {
    const std::wstring shown = platform::FromUtf8(path);
    std::string bytes;
    if (!platform::ReadFileText(path, bytes, kLibraryReadLimit))
        return platform::FormatText(L"Device library: %ls | cannot be read", shown.c_str());
    platform::Sha256 hash;
    hash.Add(bytes.data(), bytes.size());
    std::wstring text =
        platform::FormatText(L"Device library: %ls | %llu bytes | SHA-256 %ls", shown.c_str(),
                             static_cast<unsigned long long>(bytes.size()),
                             platform::Widen(hash.FinishHex().c_str()).c_str());
    const std::string version = platform::FileVersion(path);
#if defined(_WIN32)
    if (version.empty()) text += L" | no file version";
#endif
    if (!version.empty())
        text +=
            platform::FormatText(L" | file version %ls", platform::Widen(version.c_str()).c_str());
    return text;
}

// The library is the one bound at the program's start, and stays loaded: its
// file is described (read and hashed) once per run of the program, not at
// every Update.
std::wstring DescribeLibrary(const device::DeviceLibrary& captured) {
    const device::DeviceLibrary& library = device::traffic::Bound(captured);
    if (library.ReadVersion == nullptr) return L"Device library: not bound";
    const std::string path =
        platform::ModulePathOf(reinterpret_cast<const void*>(library.ReadVersion));
    if (path.empty()) return L"Device library: its file is not known";
    static std::mutex mutex;
    static std::map<std::string, std::wstring> described;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = described.find(path);
    if (it == described.end()) it = described.emplace(path, DescribeLibraryFile(path)).first;
    return it->second;
}

std::wstring UtcOffset(int minutes) {
    const int size = minutes < 0 ? -minutes : minutes;
    return platform::FormatText(L"UTC%lc%02d:%02d", minutes < 0 ? L'-' : L'+', size / 60,
                                size % 60);
}

// A new file "<stem>.txt" in the folder, or "<stem>-2.txt" and so on when the
// name is taken.
bool CreateUnique(platform::LineFile& file, const std::string& folder, const std::string& stem,
                  std::string& path) {
    for (int n = 1; n <= 99; ++n) {
        path = platform::JoinPath(folder,
                                  (n == 1 ? stem : stem + "-" + std::to_string(n)) + kFileEnding);
        if (file.Create(path)) return true;
    }
    path.clear();
    return false;
}

// The log's lines as UTF-8 text, each ended as the system's text files end them.
std::string LogText(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += platform::ToUtf8(line) + platform::kLineEnd;
    return text;
}

}  // namespace

std::string SaveLogLines(const std::string& folder, const std::vector<std::wstring>& lines,
                         const platform::LocalTime& time) {
    platform::LineFile file;
    std::string path;
    if (!platform::MakeFolders(folder) || !CreateUnique(file, folder, SavedLogStem(time), path))
        return {};
    if (!file.Append(LogText(lines))) return {};
    return path;
}

bool SaveLogAs(const std::string& path, const std::vector<std::wstring>& lines) {
    // The log goes into a new file beside the chosen one, which then takes
    // its place: a file the operator chose to replace is never left half written.
    const std::string part = path + ".part";
    platform::RemoveFile(part);
    platform::LineFile file;
    const bool written = file.Create(part) && file.Append(LogText(lines));
    file.Close();
    if (written && platform::RenameOver(part, path)) return true;
    platform::RemoveFile(part);
    return false;
}

UpdateRecorder::UpdateRecorder(update::Engine& engine, WindowOps& window, std::string folder,
                               Clocks clocks)
    : engine_(engine), window_(window), folder_(std::move(folder)), clocks_(std::move(clocks)) {
    engine_.AddEvents(this);
    const std::string traffic = platform::TrafficVariable();
    if (traffic == "full" || traffic == "1") RecordTraffic(true, device::traffic::Data::Full);
    if (traffic == "sha256") RecordTraffic(true, device::traffic::Data::Digest);
}

UpdateRecorder::~UpdateRecorder() {
    engine_.RemoveEvents(this);
    if (recording()) End(CloseSummary(engine_, lastLine_).c_str());
}

void UpdateRecorder::WriteParameters(const wchar_t* what, uint32_t serial,
                                     const std::string& keptText) {
    if (!recording()) return;
    std::string text = keptText;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Write(platform::FormatText(L"System parameters %ls (the lines of %ls):", what,
                               platform::FromUtf8(update::LastParametersName(serial)).c_str()) +
          L"\n" + platform::FromUtf8(text));
}

void UpdateRecorder::ParametersRead(uint32_t serial, const std::string& keptText) {
    WriteParameters(L"read", serial, keptText);
}

void UpdateRecorder::ParametersToProgram(uint32_t serial, const std::string& keptText) {
    WriteParameters(L"programmed", serial, keptText);
}

void UpdateRecorder::KeptMarkNotCleared(const std::wstring& what) {
    if (recording()) Write(what);
}

void UpdateRecorder::SetFieldText(int controlId, const std::wstring& text) {
    if (controlId == linkStatusField)
        linkStatus_ = text;
    else if (controlId == firmwareVersionField)
        firmwareVersion_ = text;
    else if (controlId == serialNumberField)
        serialNumber_ = text;
    window_.SetFieldText(controlId, text);
}

void UpdateRecorder::EnableControl(int controlId, bool enabled) {
    window_.EnableControl(controlId, enabled);
}

void UpdateRecorder::RefreshControl(int controlId) { window_.RefreshControl(controlId); }

void UpdateRecorder::AppendLogLine(std::wstring text, LogColour colour) {
    if (updating_) lastLine_ = text;
    if (updating_ && colour == LogColour::Red && text != L"QDX-Update ERROR") lastRed_ = text;
    if (recording()) {
        NoteAttempt();
        Write(platform::FormatText(L"+%ls %-5ls %ls", Seconds(clocks_.nowMs() - startMs_).c_str(),
                                   ColourName(colour), text.c_str()));
    }
    window_.AppendLogLine(std::move(text), colour);
}

void UpdateRecorder::ClearLog() { window_.ClearLog(); }

std::wstring UpdateRecorder::DeviceShown() const {
    return platform::FormatText(L"%ls | %ls | %ls", linkStatus_.c_str(), firmwareVersion_.c_str(),
                                serialNumber_.c_str());
}

std::wstring UpdateRecorder::DeviceAtEnd() const {
    // The serial number field keeps the last number read, also while the device
    // runs its boot loader (which gives none) or does not answer: the record
    // says what the last poll found instead of repeating it.
    switch (engine_.Link()) {
        case update::kLinkBootloader:
            return platform::FormatText(
                L"%ls | %ls | no serial number: the device runs its boot "
                L"loader (the version is the boot loader's)",
                linkStatus_.c_str(), firmwareVersion_.c_str());
        case update::kLinkAway:
            return platform::FormatText(L"%ls | the device does not answer (last shown: %ls, %ls)",
                                        linkStatus_.c_str(), firmwareVersion_.c_str(),
                                        serialNumber_.c_str());
        default: return DeviceShown();
    }
}

void UpdateRecorder::Started() {
    if (recording()) End(L"ERROR");  // not reached: Update is disabled while an update runs
    updating_ = true;
    lastLine_.clear();
    lastRed_.clear();
    recordPath_.clear();
    trafficPath_.clear();
    startMs_ = clocks_.nowMs();
    const platform::LocalTime t = clocks_.localTime();
    station_ = StationEntry{};
    serialTold_ = engine_.PinnedSerial() >= 0;
    {
        const int offset = clocks_.utcOffsetMinutes(), size = offset < 0 ? -offset : offset;
        char started[48];
        std::snprintf(started, sizeof started, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year,
                      t.month, t.day, t.hour, t.minute, t.second, offset < 0 ? '-' : '+', size / 60,
                      size % 60);
        station_.started = started;
    }
    station_.firmwareBefore = FirmwareShown();
    if (folder_.empty()) {
        note_ = L"No record: no records folder (no home folder known)";
        return;
    }
    if (!platform::MakeFolders(folder_) ||
        !CreateUnique(file_, folder_,
                      RecordStem(t, engine_.PinnedSerial()) +
                          (byStation_ ? StationStem(platform::ComputerName()).substr(7) : ""),
                      recordPath_)) {
        writable_ = false;
        note_ = platform::FormatText(L"No record: %ls cannot be written",
                                     platform::FromUtf8(folder_).c_str());
        return;
    }
    writable_ = true;
    keeping_ = true;
    lost_ = false;
    written_.clear();
    note_ = platform::FormatText(L"Record: %ls", platform::FromUtf8(recordPath_).c_str());
    attemptDue_ = 0;
    // The header in one write: one flush to the disk instead of eighteen.
    const auto line = [](const char* key, const std::wstring& value) {
        return KeyLine(key, value) + L"\n";
    };
    std::wstring header = platform::Widen(kRecordTitle) + L"\n";
    header += line(kToolKey, ToolText());
    header += line(kProgramKey, platform::FromUtf8(platform::ProgramPath()));
    header += line(kWorkingFolderKey, platform::FromUtf8(platform::CurrentFolder()));
    header += line(kSystemKey, platform::FromUtf8(platform::SystemVersion()));
    header += line(kComputerKey, platform::FromUtf8(platform::ComputerName()));
    header += line(kUserKey, platform::FromUtf8(platform::UserName()));
    header += line(kStartedKey, Timestamp(t));
    header += line(kUtcOffsetKey, UtcOffset(clocks_.utcOffsetMinutes()));
    header += DescribeLibrary(engine_.device) + L"\n";
    header += line(kDeviceAtStartKey, DeviceShown());
    if (trafficAsked_) header += line(kDeviceTrafficKey, BeginTraffic());
    for (int row = 0; row < update::kUpdateFileCount; ++row)
        header += DescribeFile(row, station_.sha256[static_cast<size_t>(row)]) + L"\n";
    header += L"Log (seconds since the start, colour, line):";
    Write(header);
}

void UpdateRecorder::RecordTraffic(bool on, device::traffic::Data data) {
    trafficAsked_ = on;
    trafficData_ = data;
}

// What a traffic file's header says of its polls, of what precedes the
// update and of its columns.
constexpr const char* kTrafficPolls =
    "matched loosely: between two other calls a poll may repeat or be skipped; a run of equal "
    "polls keeps its first and its last";
constexpr const char* kTrafficBefore =
    "the program's first call and the polls since the last other call";
constexpr const char* kTrafficColumns =
    "seq +seconds thread kind operation inputs -> outputs = result";

// The traffic file beside the record, begun with what came before the
// update: the program's first call and the polls since the last other call.
// Returns what the record says of it.
std::wstring UpdateRecorder::BeginTraffic() {
    std::string path = recordPath_;
    if (path.size() >= std::string(kFileEnding).size())
        path.resize(path.size() - std::string(kFileEnding).size());
    path += kTrafficFileEnding;
    const std::wstring shown = platform::FromUtf8(path);
    // A program whose binding is not captured has no traffic to write.
    if (!device::traffic::IsCaptured(engine_.device)) return shown + L" | not captured";
    if (!traffic_.Create(path)) return shown + L" | cannot be written";
    trafficPath_ = path;
    trafficLost_ = false;
    const size_t slash = recordPath_.find_last_of("/\\");
    const std::string tool = platform::ToUtf8(ToolText());
    trafficKeeping_ = true;
    const std::string record =
        slash == std::string::npos ? recordPath_ : recordPath_.substr(slash + 1);
    if (!traffic_.Append(device::traffic::FormatHeader({{"tool", tool},
                                                        {"record", record},
                                                        {"polls", kTrafficPolls},
                                                        {"before the update", kTrafficBefore},
                                                        {"columns", kTrafficColumns}},
                                                       trafficData_),
                         false))
        trafficLost_ = true;
    WriteTrafficCalls(device::traffic::BeginKeeping());
    device::traffic::Mark("update started");
    return shown + (trafficData_ == device::traffic::Data::Full
                        ? L" | data in full"
                        : L" | page, block and JTAG data as their SHA-256");
}

// The text reaches the system's file at once but is not waited for on the
// disk: the window thread writes it every tick.
void UpdateRecorder::WriteTrafficCalls(const std::vector<device::traffic::Call>& calls) {
    if (!traffic_.isOpen() || calls.empty()) return;
    std::string text;
    for (const device::traffic::Call& call : calls)
        text += device::traffic::FormatCall(call, trafficData_) + "\n";
    if (!traffic_.Append(text, false)) trafficLost_ = true;
}

void UpdateRecorder::WriteTraffic() {
    // Taken also when the file could not take them: the capture never keeps
    // piling calls up.
    if (trafficKeeping_) WriteTrafficCalls(device::traffic::Take());
}

void UpdateRecorder::Ended(bool ok, update::DeviceLeft) {
    updating_ = false;
    if (recording()) End(ok ? L"OK" : L"ERROR");
    AppendToStationLog(ok ? L"OK" : L"ERROR");
}

// A device that started in its boot loader tells its serial number when its
// firmware first answers: the record, named "unknown", says it then.
void UpdateRecorder::LinkChanged(update::LinkState mode, int64_t) {
    if (!updating_ || serialTold_ || mode != update::kLinkFirmware || engine_.PinnedSerial() < 0)
        return;
    serialTold_ = true;
    if (recording())
        Write(platform::FormatText(L"Serial number told by the firmware during the update: %X",
                                   static_cast<unsigned>(engine_.PinnedSerial())));
}

void UpdateRecorder::StageStarted(update::StageName stage, int32_t attempt, int32_t attempts) {
    const auto index = static_cast<size_t>(stage);
    if (trafficKeeping_ && index < station_.attempts.size())
        device::traffic::Mark(std::string("stage ") + kStationStageNames[index] + " attempt " +
                              std::to_string(attempt) + " of " + std::to_string(attempts));
    if (index < station_.attempts.size()) station_.attempts[index] = attempt;
}

std::string UpdateRecorder::FirmwareShown() const {
    // The field shows its label until a firmware told its version.
    const std::wstring label = kFirmwareVersionLabel;
    if (firmwareVersion_.rfind(label, 0) != 0) return std::string();
    std::wstring version = firmwareVersion_.substr(label.size());
    while (!version.empty() && version.front() == L' ') version.erase(version.begin());
    return platform::ToUtf8(version);
}

constexpr int kFirmwareFileRow = 1;  // the update files' table: boot loader, firmware, ...

// One line per update in the station's log of the records folder. A folder
// that cannot take it changes nothing of the update; the note says so.
void UpdateRecorder::AppendToStationLog(const wchar_t* result) {
    // No folder, or one that took no record: the note says so already.
    if (folder_.empty() || (!writable_ && recordPath_.empty())) return;
    station_.computer = platform::ComputerName();
    station_.user = platform::UserName();
    station_.tool = std::string("QDX-Update ") + QDX_VERSION;
    const int64_t serial =
        engine_.PinnedSerial() >= 0 ? engine_.PinnedSerial() : engine_.SerialNumber();
    if (serial >= 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(serial));
        station_.serial = text;
    }
    station_.result = platform::ToUtf8(result);
    station_.seconds = static_cast<double>(clocks_.nowMs() - startMs_) / 1000.0;
    station_.firmwareAfter = FirmwareShown();
    station_.firmwareFile = platform::ToUtf8(update::UpdateFileName(kFirmwareFileRow));
    const size_t slash = recordPath_.find_last_of("/\\");
    station_.record = slash == std::string::npos ? recordPath_ : recordPath_.substr(slash + 1);
    station_.lastRed = platform::ToUtf8(lastRed_);
    std::string reason;
    if (platform::MakeFolders(folder_) && AppendStationEntry(folder_, station_, reason)) return;
    // The folder is gone (a network share dropped): the line goes to the
    // user's own records folder, and the note says where.
    const std::string local = platform::UserRecordsFolder();
    std::string localReason;
    if (!local.empty() && local != folder_ && platform::MakeFolders(local) &&
        AppendStationEntry(local, station_, localReason)) {
        note_ += platform::FormatText(
            L"; the station log's line is in %ls (%ls could not be written)",
            platform::FromUtf8(local).c_str(), platform::FromUtf8(folder_).c_str());
        return;
    }
    note_ += platform::FormatText(L"; the station log was not written: %ls",
                                  platform::FromUtf8(reason.empty() ? folder_ : reason).c_str());
}

void UpdateRecorder::End(const wchar_t* result) {
    if (trafficKeeping_) {
        trafficKeeping_ = false;
        device::traffic::Mark("end " + platform::ToUtf8(result));
        WriteTrafficCalls(device::traffic::EndKeeping());
        traffic_.Close();
    }
    Write(KeyLine(kResultKey, result) + L"\n" +
          KeyLine(kDurationKey, Seconds(clocks_.nowMs() - startMs_) + L" s") + L"\n" +
          KeyLine(kDeviceAtEndKey, DeviceAtEnd()));
    file_.Close();
    keeping_ = false;
    // A folder that went away takes the lines written into it along (a file
    // whose folder is gone takes writes and keeps nothing).
    if (lost_ || !platform::IsFile(recordPath_)) WriteWholeAgain();
    // The traffic is not kept in memory (it may be megabytes): a file that
    // could not take it all is only named as incomplete.
    if (!trafficPath_.empty() && (trafficLost_ || !platform::IsFile(trafficPath_)))
        note_ += platform::FormatText(L"; device traffic incomplete: %ls could not be written",
                                      platform::FromUtf8(trafficPath_).c_str());
}

// The record, whole, where it belongs once the folder is back; else in the
// user's own records folder, and the note says where.
void UpdateRecorder::WriteWholeAgain() {
    std::string reason;
    if (platform::MakeFolders(folder_) &&
        platform::ReplaceFileWhole(recordPath_, written_, reason)) {
        writable_ = true;
        note_ = platform::FormatText(
            L"Record: %ls (written whole at the end: the folder could not be written during the "
            L"update)",
            platform::FromUtf8(recordPath_).c_str());
        return;
    }
    const std::string local = platform::UserRecordsFolder();
    const size_t slash = recordPath_.find_last_of("/\\");
    const std::string name =
        slash == std::string::npos ? recordPath_ : recordPath_.substr(slash + 1);
    const std::string path = platform::JoinPath(local, name);
    if (local.empty() || local == folder_ || !platform::MakeFolders(local) ||
        !platform::ReplaceFileWhole(path, written_, reason)) {
        writable_ = false;
        note_ = platform::FormatText(L"Record incomplete: %ls cannot be written",
                                     platform::FromUtf8(recordPath_).c_str());
        return;
    }
    note_ =
        platform::FormatText(L"Record: %ls (%ls could not be written; the record was left here)",
                             platform::FromUtf8(path).c_str(), platform::FromUtf8(folder_).c_str());
    recordPath_ = path;
}

// A stage that failed is tried again from its restart step: the record
// names the attempt before the first line of the retried stage. (The failure
// past the last attempt ends the update instead.)
void UpdateRecorder::AttemptScheduled(int32_t attempt, int32_t attempts) {
    attemptDue_ = attempt;
    attempts_ = attempts;
}

void UpdateRecorder::NoteAttempt() {
    if (attemptDue_ == 0) return;
    Write(platform::FormatText(L"Retry +%ls: attempt %d of %d",
                               Seconds(clocks_.nowMs() - startMs_).c_str(), attemptDue_,
                               attempts_));
    attemptDue_ = 0;
}

std::vector<std::wstring> UpdateRecorder::SavedLogHeader(const platform::LocalTime& t) const {
    return {
        platform::FormatText(L"QDX-Update %ls log, saved %ls", platform::Widen(QDX_VERSION).c_str(),
                             Timestamp(t).c_str()),
        serialNumber_.empty() ? std::wstring(kSerialNumberLabel) : serialNumber_,
        KeyLine(kWorkingFolderKey, platform::FromUtf8(platform::CurrentFolder())),
        L"",
    };
}

std::vector<std::wstring> UpdateRecorder::SavedLog(const std::vector<std::wstring>& shown,
                                                   const platform::LocalTime& time) const {
    std::vector<std::wstring> lines = SavedLogHeader(time);
    lines.insert(lines.end(), shown.begin(), shown.end());
    return lines;
}

void UpdateRecorder::Write(const std::wstring& line) {
    // One line or several joined by "\n": each ends as the system's text files do.
    std::string text;
    for (const char c : platform::ToUtf8(line)) {
        if (c == '\n')
            text += platform::kLineEnd;
        else
            text.push_back(c);
    }
    text += platform::kLineEnd;
    written_ += text;
    if (file_.isOpen() && !file_.Append(text)) {
        // The disk is full or gone: the update goes on, the record in memory
        // (written whole at the end, where it can be).
        lost_ = true;
        writable_ = false;
        note_ = platform::FormatText(L"Record incomplete: %ls cannot be written",
                                     platform::FromUtf8(recordPath_).c_str());
    }
}

}  // namespace record
