#include "ui/console/EventWriter.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/Text.h"
#include "record/RecordFormat.h"

namespace ui::console {
namespace {

using Json = nlohmann::ordered_json;  // members in the order they are set

// The colours that read on dark and light backgrounds alike.
const char* AnsiColour(LogColour colour) {
    switch (colour) {
        case LogColour::Blue: return "\x1b[1;34m";
        case LogColour::Red: return "\x1b[1;31m";
        case LogColour::Green: return "\x1b[1;32m";
        default: return nullptr;
    }
}

std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

Json Event(const char* name) {
    Json object;
    object["event"] = name;
    return object;
}

// The format has always written the control characters as \u00XX, also those
// JSON has a short escape for; scripts may look for them so.
std::string ControlsAsCodes(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        if (json[i] != '\\' || i + 1 == json.size()) {
            out += json[i];
            continue;
        }
        const char escaped = json[++i];
        const char* code = escaped == 'b'   ? "u0008"
                           : escaped == 't' ? "u0009"
                           : escaped == 'n' ? "u000a"
                           : escaped == 'f' ? "u000c"
                           : escaped == 'r' ? "u000d"
                                            : nullptr;
        out += '\\';
        if (code != nullptr)
            out += code;
        else
            out += escaped;
    }
    return out;
}

// A JSON string of any bytes. A path on Linux is bytes, and may hold some
// that start no valid UTF-8 sequence: each such byte is the character of its
// value (U+0080 to U+00FF), as the wide texts of the window and the log read
// it, so the output stays UTF-8 and shows a path as the log lines do.
std::string JsonText(const std::string& bytes) {
    return ControlsAsCodes(Json(platform::ToUtf8(platform::FromUtf8(bytes)))
                               .dump(-1, ' ', false, Json::error_handler_t::replace));
}

// One event on one line, its members in order. Every number with decimals is
// a time in seconds, written with three (milliseconds) as scripts read them.
std::string JsonLine(const Json& object) {
    std::string line = "{";
    for (const auto& member : object.items()) {
        if (line.size() > 1) line += ',';
        line += JsonText(member.key()) + ':';
        const Json& value = member.value();
        if (value.is_string())
            line += JsonText(value.get_ref<const std::string&>());
        else if (value.is_number_float())
            line += Fixed3(value.get<double>());
        else
            line += value.dump();
    }
    return line + "}\n";
}

// update --repeat: each event of a device's update names the device, once
// its firmware told its serial number (the line's end names none).
void Emit(const Output& output, const std::string& deviceSerial, Json& o) {
    if (!deviceSerial.empty() && !o.contains("serial") && o["event"] != "end")
        o["serial"] = deviceSerial;
    output.out(JsonLine(o));
}

}  // namespace

EventWriter::EventWriter(Output output, bool json, bool textShowsLink)
    : output_(std::move(output)), json_(json), textShowsLink_(textShowsLink) {}

void EventWriter::Write(const event::Link& e) {
    if (json_) {
        Json o = Event("link");
        o["status"] = e.status;
        o["version"] = e.version;
        o["serial"] = e.serial;
        o["seconds"] = e.seconds;
        Emit(output_, deviceSerial_, o);
    } else if (textShowsLink_) {
        output_.out(e.status + " | " + e.version + " | " + e.serial + "\n");
    }
}

void EventWriter::Write(const event::Log& e) {
    if (json_) {
        Json o = Event("log");
        o["text"] = e.text;
        o["colour"] = platform::ToUtf8(record::ColourName(e.colour));
        o["seconds"] = e.seconds;
        Emit(output_, deviceSerial_, o);
        return;
    }
    ClearProgressLine();
    const char* ansi = output_.colour ? AnsiColour(e.colour) : nullptr;
    output_.out(ansi != nullptr ? ansi + e.text + "\x1b[0m\n" : e.text + "\n");
}

void EventWriter::Write(const event::Progress& e) {
    if (!json_) return;
    Json o = Event("progress");
    o["file"] = e.file;
    o["text"] = e.text;
    o["seconds"] = e.seconds;
    Emit(output_, deviceSerial_, o);
}

void EventWriter::Write(const event::ParametersNotKept& e) {
    if (!json_) return;
    Json o = Event("parameters-not-kept");
    o["text"] = e.text;
    o["seconds"] = e.seconds;
    Emit(output_, deviceSerial_, o);
}

void EventWriter::Write(const event::Device& e) {
    const DeviceResult& d = e.device;
    if (json_) {
        Json o = Event("device");
        o["serial"] = d.serial;
        o["result"] = d.result;
        o["duration"] = d.seconds;
        o["record"] = d.record;
        Emit(output_, deviceSerial_, o);
        return;
    }
    output_.out("Device " + d.serial + ": " + d.result + " in " + Fixed3(d.seconds) +
                " s, record " + (d.record.empty() ? "(none)" : d.record) + "\n");
}

void EventWriter::Write(const event::Interrupted& e) {
    if (json_) {
        Json o = Event("interrupted");
        o["summary"] = e.summary;
        Emit(output_, deviceSerial_, o);
        return;
    }
    output_.out(e.summary + "\n");
}

void EventWriter::Write(const event::End& e) {
    ClearProgressLine();
    if (json_) {
        Json o = Event("end");
        o["result"] = e.result;
        o["exit"] = e.exit;
        o["duration"] = e.duration;
        o["record"] = e.record;
        if (e.line != nullptr) {
            o["devices"] = e.line->devices().size();
            o["ok"] = e.line->okCount();
        }
        Emit(output_, deviceSerial_, o);
        return;
    }
    // The line's table: every device with its result, duration and record.
    if (e.line != nullptr && !e.line->devices().empty()) {
        const std::vector<DeviceResult>& devices = e.line->devices();
        const int total = static_cast<int>(devices.size()), good = e.line->okCount();
        std::string table = "\nDevices: " + std::to_string(total) + " (" + std::to_string(good) +
                            " OK, " + std::to_string(total - good) + " not OK)\n";
        char row[160];
        std::snprintf(row, sizeof row, "  %-8s %-12s %10s  %s\n", "Serial", "Result", "Duration",
                      "Record");
        table += row;
        for (const DeviceResult& d : devices) {
            std::snprintf(row, sizeof row, "  %-8s %-12s %8.1f s  ", d.serial.c_str(),
                          d.result.c_str(), d.seconds);
            table += row + (d.record.empty() ? std::string("(none)") : d.record) + "\n";
        }
        output_.out(table);
    }
    if (!e.note.empty()) output_.err(e.note + "\n");
}

void EventWriter::Message(const std::string& line) {
    ClearProgressLine();
    output_.err(line + "\n");
}

void EventWriter::ShowProgressLine(const std::string& text) {
    if (!output_.progress || json_) return;
    if (text.find_first_not_of(' ') == std::string::npos) {
        ClearProgressLine();  // the stage has ended: nothing to show
        return;
    }
    if (text == progressShown_) return;
    progressShown_ = text;
    output_.err("\r" + text + "\x1b[K");
}

void EventWriter::ClearProgressLine() {
    if (progressShown_.empty()) return;
    progressShown_.clear();
    output_.err("\r\x1b[K");
}

}  // namespace ui::console
