// The record of an update: a window in front of the real one that passes every
// operation on unchanged and writes, from the Update button to the end of the
// update, one text file in the records folder: the tool and the device as
// shown at the start, the four update files with size, SHA-256 and header
// version, every log line as it is appended with its time and colour, and the
// result. Each line reaches the disk as it is written. A folder that cannot be
// written leaves no record and changes nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/Traffic.h"
#include "platform/System.h"
#include "platform/UserFiles.h"
#include "record/RecordFormat.h"
#include "record/StationLog.h"
#include "update/UpdateEvents.h"
#include "update/WindowOps.h"

namespace update {
class Engine;
}

namespace record {

// The window port the recorder stands in front of, and what it is told.
using update::LogColour;
using update::WindowOps;

struct Clocks {
    std::function<int64_t()> nowMs = platform::MonotonicMs;
    std::function<platform::LocalTime()> localTime = platform::LocalNow;
    std::function<int()> utcOffsetMinutes = platform::UtcOffsetMinutes;
};

class UpdateRecorder : public WindowOps, public update::UpdateEvents {
public:
    // `folder` empty: no records folder is known. Listens to `engine` for as
    // long as it lives.
    UpdateRecorder(update::Engine& engine, WindowOps& window, std::string folder,
                   Clocks clocks = {});
    // The window closed while an update ran: the record says how the update
    // ended and what the device is left as (CloseSummary).
    ~UpdateRecorder() override;

    void SetFieldText(int controlId, const std::wstring& text) override;
    void EnableControl(int controlId, bool enabled) override;
    void RefreshControl(int controlId) override;
    void AppendLogLine(std::wstring text, LogColour colour) override;
    void ClearLog() override;

    void Started() override;
    void Ended(bool ok, update::DeviceLeft left) override;

    // The values the parameter stage programs, as a kept file holds them, so
    // that support can restore a device from its record; and a mark that
    // could not be cleared.
    void ParametersRead(uint32_t serial, const std::string& keptText) override;
    void ParametersToProgram(uint32_t serial, const std::string& keptText) override;
    void KeptMarkNotCleared(const std::wstring& what) override;
    // A retried part: the record names the attempt before its first line.
    void AttemptScheduled(int32_t attempt, int32_t attempts) override;
    // The serial number of a device that started in its boot loader.
    void LinkChanged(update::LinkState mode, int64_t serial) override;
    // Each stage's attempts go to the station's log.
    void StageStarted(update::StageName stage, int32_t attempt, int32_t attempts) override;

    const std::string& folder() const { return folder_; }
    // Records in a folder that several stations share carry the computer's
    // name too ("20261213-090507-1A2B-line-3.txt"), so that two stations
    // never collide: so when QDX_RECORDS names the folder, or when asked.
    void NameRecordsByStation(bool byStation) { byStation_ = byStation; }
    // The device traffic of the next update and those after it goes to a
    // file beside its record (the record's name ending in .traffic), with
    // page, block and JTAG data in full or as their digest; off: none.
    void RecordTraffic(bool on, device::traffic::Data data = device::traffic::Data::Full);
    bool trafficAsked() const { return trafficAsked_; }
    device::traffic::Data trafficData() const { return trafficData_; }
    // The traffic file of the running or last update; empty when none.
    const std::string& trafficPath() const { return trafficPath_; }
    // The calls made since the last time go to the traffic file (the tick,
    // on the window thread: never on the worker's path).
    void WriteTraffic();

    // The file of the running or last update; empty when none was written.
    const std::string& recordPath() const { return recordPath_; }
    bool recording() const { return keeping_; }
    // What became of the last record, for the operator ("Record: PATH", or
    // why there is none); empty before the first update.
    const std::wstring& note() const { return note_; }
    // False once the folder could not be created or written.
    bool writable() const { return writable_; }
    // Between the Update button and the update's end.
    bool updating() const { return updating_; }
    // The last line logged since the update started.
    const std::wstring& lastLine() const { return lastLine_; }

    // The lines a saved or copied log starts with: the tool's version, the
    // time, the serial number as the window shows it, the working folder.
    std::vector<std::wstring> SavedLogHeader(const platform::LocalTime& time) const;
    // A saved or copied log: the header, then the lines shown.
    std::vector<std::wstring> SavedLog(const std::vector<std::wstring>& shown,
                                       const platform::LocalTime& time) const;

private:
    void Write(const std::wstring& line);
    void WriteParameters(const wchar_t* what, uint32_t serial, const std::string& keptText);
    void End(const wchar_t* result);
    std::wstring DeviceShown() const;
    std::wstring DeviceAtEnd() const;
    void NoteAttempt();
    void AppendToStationLog(const wchar_t* result);
    void WriteWholeAgain();
    std::string FirmwareShown() const;

    update::Engine& engine_;
    WindowOps& window_;
    std::string folder_;
    Clocks clocks_;
    platform::LineFile file_;
    std::string recordPath_;
    std::wstring note_;
    bool writable_ = true;
    int64_t startMs_ = 0;
    int32_t attemptDue_ = 0;  // an attempt to name before the next line (0: none)
    int32_t attempts_ = 0;
    std::wstring linkStatus_, firmwareVersion_, serialNumber_;
    std::wstring lastLine_;
    bool updating_ = false;
    // What the station's log takes at the end.
    StationEntry station_;
    bool serialTold_ = false;
    // The record so far, kept in memory: a records folder that went away
    // during the update (a network share dropping) loses nothing of it.
    bool byStation_ = platform::RecordsFolderShared();
    bool keeping_ = false;  // a record was begun for this update and has not ended
    bool lost_ = false;     // a line could not be written to the file
    std::string written_;
    std::wstring lastRed_;
    // The device traffic beside the record.
    bool trafficAsked_ = false;
    device::traffic::Data trafficData_ = device::traffic::Data::Full;
    platform::LineFile traffic_;
    std::string trafficPath_;
    bool trafficLost_ = false;     // a write to the traffic file failed
    bool trafficKeeping_ = false;  // the capture keeps every call for this update
    std::wstring BeginTraffic();
    void WriteTrafficCalls(const std::vector<device::traffic::Call>& calls);
};

// Writes the lines, one per line (platform::kLineEnd), into a new file
// "YYYYMMDD-HHMMSS-log.txt" of the folder (created when missing). Returns the
// file's path, empty when it could not be written.
std::string SaveLogLines(const std::string& folder, const std::vector<std::wstring>& lines,
                         const platform::LocalTime& time);

// Writes the lines as SaveLogLines does into the file `path`, in the place of
// any file there; false when it could not be written (a file there is then
// left as it was).
bool SaveLogAs(const std::string& path, const std::vector<std::wstring>& lines);

}  // namespace record
