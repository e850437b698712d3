/*
 * Keeps each window operation in maps keyed by control id (last text, last enable state, refresh
 * count) and every enable change in order, so a test reads back what the logic showed.
 */
#include "ui/HeadlessWindow.h"

namespace ui {

void HeadlessWindow::SetFieldText(int controlId, const std::wstring& text) {
    fields_[controlId] = text;
}

void HeadlessWindow::EnableControl(int controlId, bool enabled) {
    enabled_[controlId] = enabled;
    // Disabling control 1011 records "-1011"; enabling it records "+1011".
    std::string event(1, enabled ? '+' : '-');
    event += std::to_string(controlId);
    enableEvents_.push_back(std::move(event));
}

void HeadlessWindow::RefreshControl(int controlId) { ++refreshes_[controlId]; }

void HeadlessWindow::AppendLogLine(std::wstring text, LogColour colour) {
    log_.Append(std::move(text), colour);
    // Each log line also counts as one refresh of logList.
    RefreshControl(logList);
}

void HeadlessWindow::ClearLog() { log_.Clear(); }

std::wstring HeadlessWindow::field(int controlId) const {
    auto it = fields_.find(controlId);
    return it == fields_.end() ? std::wstring() : it->second;
}

bool HeadlessWindow::enabled(int controlId) const {
    auto it = enabled_.find(controlId);
    // A control never passed to EnableControl reads as enabled.
    return it == enabled_.end() || it->second;
}

int HeadlessWindow::refreshes(int controlId) const {
    auto it = refreshes_.find(controlId);
    return it == refreshes_.end() ? 0 : it->second;
}

}  // namespace ui
