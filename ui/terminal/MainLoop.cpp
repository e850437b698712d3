#include "ui/terminal/MainLoop.h"

#include <curses.h>
#include <poll.h>

#include <cstdio>

#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "ui/Session.h"
#include "ui/Shell.h"
#include "ui/TickClock.h"
#include "ui/terminal/EndControl.h"
#include "ui/terminal/KeyMap.h"
#include "ui/terminal/RecordKeys.h"
#include "ui/terminal/TerminalSession.h"
#include "ui/terminal/TerminalWindow.h"
#include "update/Engine.h"

namespace ui::terminal {
namespace {

// The keys that still act while the window is too small to be drawn.
bool EndsTheTool(Command command) {
    return command == Command::Exit || command == Command::Cancel || command == Command::Yes ||
           command == Command::No;
}

class MainWindow {
public:
    explicit MainWindow(update::Engine& engine)
        : session_(engine, window_, platform::RecordsFolder()),
          records_(window_, session_.recorder()),
          end_(session_) {}

    // Runs until the dialog ends.
    RunResult Run() {
        session_.Start();
        window_.Present();
        TickClock clock(TickClock::Clock::now());
        while (!end_.ended()) {
            while (const int signal = TerminalSession::TakeEndSignal()) Close(signal);
            if (end_.ended()) break;
            window_.Present();
            const int waitMs = clock.WaitMs(TickClock::Clock::now());
            if (end_.hungUp()) {
                // The terminal is gone: a read would return at once, so only
                // the ticks go on until the worker's stage is over.
                poll(nullptr, 0, waitMs);
            } else {
                wtimeout(stdscr, waitMs);
                const int key = wgetch(stdscr);
                if (key != ERR) OnKey(key);
            }
            if (!end_.ended() && clock.TakeDue(TickClock::Clock::now())) session_.Tick();
            records_.Refresh();
        }
        RunResult result;
        result.endSignal = end_.endSignal();
        const record::UpdateRecorder& recorder = session_.recorder();
        if (recorder.updating()) {
            result.exitCode = ui::kExitInterrupted;
            result.summary = platform::ToUtf8(session_.CutShortSummary());
            if (!recorder.recordPath().empty())
                result.summary += "; record: " + recorder.recordPath();
        }
        return result;
    }

private:
    void OnKey(int key) {
        const Command command = CommandForKey(key);
        if (command == Command::Resize) {
            window_.Relayout();
            return;
        }
        if (!window_.fits() && !EndsTheTool(command)) {
            // Nothing that changes the device or the log while the window
            // cannot show it: only the ways out act.
            return;
        }
        if (window_.aboutOpen()) {
            // Any key closes the About box and does nothing else.
            window_.CloseAbout();
            return;
        }
        if (end_.OnAnswer(command)) {
            window_.ShowQuitQuestion(end_.asking());
            return;
        }
        const int button = ButtonOf(command);
        if (button != 0 && !window_.IsEnabled(button)) return;
        switch (command) {
            case Command::Update: session_.Update(); break;
            case Command::Info: session_.Info(); break;
            case Command::Restart: session_.Restart(); break;
            case Command::Exit:
            case Command::Cancel: Close(0); break;
            case Command::About: window_.ShowAbout(); break;
            case Command::SaveLog: records_.SaveLog(); break;
            case Command::History: records_.ShowHistory(); break;
            case Command::Traffic: records_.ToggleTraffic(); break;
            case Command::LineUp: window_.ScrollLines(-1); break;
            case Command::LineDown: window_.ScrollLines(1); break;
            case Command::PageUp: window_.ScrollPages(-1); break;
            case Command::PageDown: window_.ScrollPages(1); break;
            case Command::Home: window_.ScrollToStart(); break;
            case Command::End: window_.ScrollToEnd(); break;
            default: break;
        }
    }

    // Exit, Escape or an end signal (0 for a key). While a worker still uses
    // the device the end waits for the tick that shows its result; asked again,
    // the bottom edge asks whether to quit now.
    void Close(int signal) {
        const bool wasClosing = end_.closing();
        end_.OnRequest(signal);
        if (end_.closing() && !wasClosing) window_.ShowClosing();
        window_.ShowQuitQuestion(end_.asking());
    }

    CTerminalWindow window_;
    Session session_;
    RecordKeys records_;
    EndControl end_;
};

}  // namespace

RunResult RunMainWindow(update::Engine& engine) {
    TerminalSession session;
    if (!session.ok()) {
        std::fprintf(stderr, "%s\n", session.error());
        return {session.failureExitCode(), 0, {}};
    }
    RunResult result;
    {
        MainWindow window(engine);
        result = window.Run();
    }
    session.Restore();
    if (!result.summary.empty()) std::fprintf(stderr, "QDX-Update: %s\n", result.summary.c_str());
    return result;
}

}  // namespace ui::terminal
