// The console program's update on the harness's device and virtual time,
// with its device traffic recorded, or with the simulated device playing a
// recording (tests of the traffic and the corpus of recordings).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/Traffic.h"
#include "simulator/SimDevice.h"
#include "tests/Harness.h"
#include "ui/console/ConsoleRun.h"

namespace testing_support {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Longer than any device of the recordings stays away.
inline constexpr int kReplayAwayLimitSeconds = 120;

struct ConsoleResult {
    int exit = -1;
    std::string out, err;
    std::string record, traffic;          // the files the update left (gone with the harness)
    std::string recordText, trafficText;  // what they hold
    std::string mismatch, unfinished;     // the replay's, when one played
    // The traffic's calls other than polls, as DescribeCall shows them.
    std::vector<std::string> strictCalls;
};

inline std::vector<std::string> StrictCalls(const std::string& trafficPath) {
    device::traffic::Recording recording;
    std::string error;
    std::vector<std::string> calls;
    if (!device::traffic::ParseRecording(ReadText(trafficPath), recording, error))
        return {"unreadable: " + error};
    for (const device::traffic::Call& call : recording.calls)
        if (call.op >= 0 && !call.poll)
            calls.push_back(std::string(call.worker ? "worker " : "window ") +
                            device::traffic::DescribeCall(call));
    return calls;
}

// The device's calls as its trace shows them, one text each.
inline std::vector<std::string> TraceOf(sim::Device& device) {
    std::vector<std::string> calls;
    for (const sim::Call& call : device.Trace()) {
        std::string text = sim::OpName(call.op);
        for (int64_t a : call.args) text += " " + std::to_string(a);
        calls.push_back(text + " = " + std::to_string(call.result));
    }
    return calls;
}

// One `update` of the console program; with `traffic`, its traffic recorded
// (the binding captured, the data in full or as its digest).
inline ConsoleResult RunConsoleUpdate(Harness& h, std::optional<device::traffic::Data> traffic,
                                      ui::console::Options options = {}) {
    if (traffic) {
        h.engine.~Engine();
        new (&h.engine) update::Engine(device::traffic::Capture(sim::StaticLibrary()));
        h.engine.kept.SetFolder(h.folder.path().string());
        options.recordTraffic = *traffic == device::traffic::Data::Full
                                    ? ui::console::Options::Traffic::Full
                                    : ui::console::Options::Traffic::Digest;
    }
    const std::string records = (h.folder.path() / "records").string();
    options.command = ui::console::Command::Update;
    ConsoleResult result;
    ui::console::Output output;
    output.out = [&result](const std::string& text) { result.out += text; };
    output.err = [&result](const std::string& text) { result.err += text; };
    output.nowMs = [] { return sim::Instance().NowUs() / 1000; };
    {
        ui::console::ConsoleRun run(h.engine, options, output, records);
        if (!run.Start()) {
            result.exit = run.exitCode();
        } else {
            for (int tick = 0; tick < 40000; ++tick) {
                if (!WaitWhileWorkerRuns(h.engine)) break;
                sim::Instance().Advance(int64_t{update::kTickPeriodMs} * 1000);
                if (!run.Tick() || run.ended()) {
                    result.exit = run.exitCode();
                    break;
                }
            }
        }
    }
    WaitWhileWorkerRuns(h.engine);
    if (std::filesystem::exists(records))
        for (const auto& entry : std::filesystem::directory_iterator(records)) {
            const std::string path = entry.path().string();
            if (entry.path().extension() == ".traffic") result.traffic = path;
            if (entry.path().extension() == ".txt" &&
                entry.path().filename().string().rfind("station-", 0) != 0)
                result.record = path;
        }
    if (!result.traffic.empty()) result.strictCalls = StrictCalls(result.traffic);
    result.recordText = ReadText(result.record);
    result.trafficText = ReadText(result.traffic);
    return result;
}

inline ConsoleResult RecordUpdate(const sim::Config& config, device::traffic::Data data) {
    Harness h(config);
    return RunConsoleUpdate(h, data);
}

// The recording (a file's text) played by the simulated device to the
// console program, whose own traffic is recorded too.
inline ConsoleResult ReplayUpdate(const std::string& trafficText,
                                  device::traffic::Data data = device::traffic::Data::Digest) {
    const std::filesystem::path played = std::filesystem::temp_directory_path() /
                                         ("qdx-played-" + std::to_string(::getpid()) + ".traffic");
    std::ofstream(played, std::ios::binary) << trafficText;
    sim::Config config;
    config.replayFile = played.string();
    Harness h(config);
    // A replay that left its recording finds the device away for good: the
    // update ends after a while, as an operator would end it.
    ui::console::Options options;
    options.awayLimitSeconds = kReplayAwayLimitSeconds;
    ConsoleResult result = RunConsoleUpdate(h, data, options);
    result.mismatch = h.device.ReplayMismatch();
    result.unfinished = h.device.ReplayUnfinished();
    std::filesystem::remove(played);
    return result;
}

}  // namespace testing_support
