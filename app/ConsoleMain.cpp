// The console program (qdx-update-cli, qdx-update-cli.exe): reads the command
// line, binds the device library beside the program, and runs the console
// window on a real 50 ms clock until its command has ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/DeviceLibrary.h"
#include "platform/Console.h"
#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "qdx_version.h"
#include "ui/Shell.h"
#include "ui/TickClock.h"
#include "ui/console/Arguments.h"
#include "ui/console/ConsoleRun.h"
#include "ui/console/EventWriter.h"
#include "ui/console/StationReport.h"
#include "update/Engine.h"

namespace {

using ui::console::ConsoleRun;

void Write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Runs the window until it ends; the ticks keep a 50 ms deadline, like a
// window timer (a late tick is not caught up).
int Run(update::Engine& engine, const ui::console::Options& options, ui::console::Output output,
        const std::string& records) {
    if (!options.records.empty()) engine.kept.SetFolder(records);
    auto run = std::make_unique<ConsoleRun>(engine, options, std::move(output), records);
    platform::CatchInterrupts();
    // update --repeat --scan: the labels a scanner types, read on a thread of
    // their own (a read of standard input blocks) and handed to the tick.
    auto scanned = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
    if (options.scan) {
        std::thread([scanned] {
            for (std::string line; std::getline(std::cin, line);) {
                std::lock_guard<std::mutex> lock(scanned->first);
                scanned->second.push_back(line);
            }
        }).detach();  // may stay blocked in its read until the program ends
    }
    bool quitNow = false;
    if (run->Start()) {
        ui::TickClock clock(ui::TickClock::Clock::now());
        for (;;) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(clock.WaitMs(ui::TickClock::Clock::now())));
            if (!clock.TakeDue(ui::TickClock::Clock::now())) continue;
            const platform::Interrupts arrived = platform::TakeInterrupts();
            if (arrived.hangUps > 0) run->HangUp();
            for (int n = arrived.requests; n > 0 && !quitNow && !run->ended(); --n)
                quitNow = run->Interrupt();
            if (quitNow) {
                run->QuitNow();
                break;
            }
            if (options.scan) {
                std::vector<std::string> lines;
                {
                    std::lock_guard<std::mutex> lock(scanned->first);
                    lines.swap(scanned->second);
                }
                for (const std::string& line : lines) run->LabelScanned(line);
            }
            if (!run->Tick()) break;
        }
    }
    const int code = run->exitCode();
    run.reset();  // the record is complete before the link closes
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    platform::OpenClosedStandardStreams();
    platform::PrepareConsole();
    ui::console::Output output;
    output.out = [](const std::string& text) { Write(stdout, text); };
    output.err = [](const std::string& text) { Write(stderr, text); };
    output.colour =
        platform::IsTerminal(platform::Stream::Out) && std::getenv("NO_COLOR") == nullptr;
    output.progress = platform::IsTerminal(platform::Stream::Err);
    output.nowMs = platform::MonotonicMs;

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    ui::console::Options options;
    std::string error;
    // Ends before any device call: the reason on standard error, and for a
    // script the end event it waits for.
    const auto refuse = [&](const std::string& reason, const char* result, int code) {
        ui::console::EventWriter writer(output, options.json);
        writer.Message(reason);
        writer.Write(ui::console::event::End{result, code, 0.0, "", nullptr, ""});
        return code;
    };
    if (!ui::console::ParseArguments(arguments, options, error))
        return refuse("qdx-update-cli: " + error + "\n" + ui::console::kUsage +
                          "Try 'qdx-update-cli --help' for the commands and exit codes.",
                      "usage", ui::kExitUsage);
    if (options.command == ui::console::Command::Help) {
        Write(stdout, ui::console::HelpText(QDX_VERSION) + ui::console::kUsage);
        return ui::kExitOk;
    }
    if (options.command == ui::console::Command::Version) {
        Write(stdout, "QDX-Update " QDX_VERSION "\n");
        return ui::kExitOk;
    }
    // Records, station logs and kept parameters: --records, else QDX_RECORDS
    // or the user's folder.
    const std::string records =
        options.records.empty() ? platform::RecordsFolder() : options.records;
    if (options.command == ui::console::Command::Report) {
        // Reads files only: no device, no library, no lock.
        const std::string folder = options.reportFolder.empty() ? records : options.reportFolder;
        std::string text;
        if (folder.empty() || !ui::console::StationReport(folder, options.json, text))
            return refuse("qdx-update-cli: no records folder to report on", "usage",
                          ui::kExitUsage);
        Write(stdout, text);
        return ui::kExitOk;
    }

    if (!options.folder.empty()) {
        std::error_code failed;
        std::filesystem::current_path(std::filesystem::u8path(options.folder), failed);
        if (failed)
            return refuse("qdx-update-cli: cannot use the folder '" + options.folder +
                              "': " + failed.message(),
                          "usage", ui::kExitUsage);
    }
    ui::shell::ToolRun run;
    // Checking the files needs no device and no library. A script run beside
    // an open window would poll the device under its update.
    run.needsDevice = options.command != ui::console::Command::Check;
    run.refuse = [&](const ui::shell::StartRefusal& refusal) {
        const std::string text = platform::ToUtf8(refusal.text);
        switch (refusal.kind) {
            case ui::shell::StartRefusal::Kind::NoLibrary:
                return refuse("QDX-Update: " + text, "no library", ui::kExitNoLibrary);
            case ui::shell::StartRefusal::Kind::NoLock:
                return refuse(text, "no lock", ui::kExitAlreadyRuns);
            case ui::shell::StartRefusal::Kind::AlreadyRuns: break;
        }
        return refuse(text, "already runs", ui::kExitAlreadyRuns);
    };
    run.window = [&](update::Engine& engine) {
        return Run(engine, options, std::move(output), records);
    };
    run.ended = platform::InterruptsDone;
    return ui::shell::RunTool(run);
}
