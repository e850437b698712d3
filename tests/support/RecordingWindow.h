// A window in front of another that notes every operation, in order, before
// passing it on: the whole of what a logic showed, as text.
#pragma once

#include <string>
#include <vector>

#include "platform/Text.h"
#include "ui/WindowPort.h"

namespace testing_support {

// Wraps another ui::WindowOps: each override first appends a text line describing the call to
// operations_, then forwards the same call unchanged to next_, so the wrapped window ends up as it
// would without the recorder.
class RecordingWindow : public ui::WindowOps {
public:
    // next_ is held by reference, so the wrapped window must outlive this recorder.
    explicit RecordingWindow(ui::WindowOps& next) : next_(next) {}
    void SetFieldText(int controlId, const std::wstring& text) override {
        Note(L"field " + std::to_wstring(controlId) + L" = \"" + text + L"\"");
        next_.SetFieldText(controlId, text);
    }
    void EnableControl(int controlId, bool enabled) override {
        Note((enabled ? L"enable " : L"disable ") + std::to_wstring(controlId));
        next_.EnableControl(controlId, enabled);
    }
    void RefreshControl(int controlId) override {
        Note(L"refresh " + std::to_wstring(controlId));
        next_.RefreshControl(controlId);
    }
    void AppendLogLine(std::wstring text, ui::LogColour colour) override {
        // The colour is noted as its integer value, so a Red line reads like "log 2 \"text\"" when
        // Red has the value 2.
        Note(L"log " + std::to_wstring(static_cast<int>(colour)) + L" \"" + text + L"\"");
        // The note is formatted from text before text is moved into the forwarded call; after the
        // move its contents could no longer be relied on.
        next_.AppendLogLine(std::move(text), colour);
    }
    void ClearLog() override {
        Note(L"clear log");
        next_.ClearLog();
    }
    const std::vector<std::string>& operations() const { return operations_; }

private:
    // Notes are stored as UTF-8 through platform::ToUtf8, so tests compare them against narrow
    // string literals.
    void Note(const std::wstring& operation) { operations_.push_back(platform::ToUtf8(operation)); }
    ui::WindowOps& next_;
    std::vector<std::string> operations_;
};

}  // namespace testing_support
