// What a console run tells, as text or as JSON (one object per line, README):
// each event below is written by EventWriter alone, which is the one place
// that knows its members, their order and their text form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/WindowPort.h"
#include "ui/console/DeviceLine.h"

namespace ui::console {

// Where the program's output goes (tests collect it), and how it is shown.
struct Output {
    std::function<void(const std::string&)> out;  // standard output, whole lines
    std::function<void(const std::string&)> err;  // standard error
    bool colour = false;    // standard output is a terminal and NO_COLOR is not set
    bool progress = false;  // standard error is a terminal: one progress line, rewritten
    std::function<int64_t()> nowMs;
};

// The events; `seconds` since the program started, `duration` of the update
// or the program. Texts are UTF-8.
namespace event {
// The link status, firmware version and serial number fields; one changed.
// As text only for `watch`.
struct Link {
    std::string status, version, serial;
    double seconds;
};
// A log line, as the window logs it.
struct Log {
    std::string text;
    LogColour colour;
    double seconds;
};
// The current file or the progress field changed. JSON only: on a terminal
// the progress line shows it.
struct Progress {
    std::string file, text;
    double seconds;
};
// No safety copy of the device's parameters could be written. JSON only: its
// red line is a log line.
struct ParametersNotKept {
    std::string text;
    double seconds;
};
// update --repeat: a device's update ended.
struct Device {
    const DeviceResult& device;
};
// An interruption ended the update: how, and what the device is left as.
struct Interrupted {
    std::string summary;
};
// The run's end, always the last event.
struct End {
    std::string result;  // README lists them
    int exit;
    double duration;
    std::string record;      // the last record's path, empty for none
    const DeviceLine* line;  // update --repeat: its devices; else none
    std::string note;        // as text only, on standard error: the record's path
};
}  // namespace event

class EventWriter {
public:
    // `textShowsLink`: the text form writes the link events (watch).
    EventWriter(Output output, bool json, bool textShowsLink = false);

    void Write(const event::Link& e);
    void Write(const event::Log& e);
    void Write(const event::Progress& e);
    void Write(const event::ParametersNotKept& e);
    void Write(const event::Device& e);
    void Write(const event::Interrupted& e);
    void Write(const event::End& e);

    // A line for the operator on standard error (without its line end), in
    // either form.
    void Message(const std::string& line);
    // The current file and progress on one line of standard error, rewritten
    // in place; only as text on a terminal. A blank text clears it.
    void ShowProgressLine(const std::string& text);
    void ClearProgressLine();

    bool json() const { return json_; }
    // The device the following JSON events belong to (its serial number as
    // the device shows it; empty: none or not known yet).
    void SetDeviceSerial(std::string serial) { deviceSerial_ = std::move(serial); }

private:
    Output output_;
    bool json_, textShowsLink_;
    std::string deviceSerial_;
    std::string progressShown_;
};

}  // namespace ui::console
