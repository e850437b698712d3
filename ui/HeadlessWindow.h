// The null front end: a window without a screen that keeps what the logic
// shows (fields, enables, refreshes, the log), with a session in front of it.
// It does what every front end must and nothing more: the tests and
// benchmarks run the tool through it, and a new front end starts from it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/LogModel.h"
#include "ui/Session.h"
#include "ui/WindowPort.h"

namespace ui {

class HeadlessWindow : public WindowOps {
public:
    void SetFieldText(int controlId, const std::wstring& text) override;
    void EnableControl(int controlId, bool enabled) override;
    void RefreshControl(int controlId) override;
    void AppendLogLine(std::wstring text, LogColour colour) override;
    void ClearLog() override;

    std::wstring field(int controlId) const;
    bool enabled(int controlId) const;  // controls start enabled, as in the template
    int refreshes(int controlId) const;
    const LogModel& log() const { return log_; }
    // Every EnableControl in order, as "+1023" or "-1011".
    const std::vector<std::string>& enableEvents() const { return enableEvents_; }
    void ForgetEvents() { enableEvents_.clear(); }

private:
    std::map<int, std::wstring> fields_;
    std::map<int, bool> enabled_;
    std::map<int, int> refreshes_;
    std::vector<std::string> enableEvents_;
    LogModel log_;
};

// A whole front end without a screen: the session writes to the window.
struct NullFrontEnd {
    NullFrontEnd(update::Engine& engine, std::string recordsFolder, record::Clocks clocks = {})
        : session(engine, window, std::move(recordsFolder), std::move(clocks)) {}
    HeadlessWindow window;
    Session session;
};

}  // namespace ui
