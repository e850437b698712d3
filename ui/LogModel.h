// The message log as every window keeps it: lines with their colour, at most
// 10000, the oldest removed first. Each window draws the colour in its own way.
#pragma once

#include <deque>
#include <string>

#include "ui/WindowPort.h"

namespace ui {

struct LogLine {
    std::wstring text;
    LogColour colour;
};

class LogModel {
public:
    static constexpr size_t kMaxLines = 10000;

    void Append(std::wstring text, LogColour colour);
    void Clear() { lines_.clear(); }
    size_t size() const { return lines_.size(); }
    const LogLine& operator[](size_t index) const { return lines_[index]; }
    const std::deque<LogLine>& lines() const { return lines_; }

private:
    std::deque<LogLine> lines_;
};

}  // namespace ui
