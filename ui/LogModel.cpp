/*
 * Past kMaxLines the front line is dropped, so the oldest goes first.
 */
#include "ui/LogModel.h"

namespace ui {

void LogModel::Append(std::wstring text, LogColour colour) {
    lines_.push_back(LogLine{std::move(text), colour});
    if (lines_.size() > kMaxLines) lines_.pop_front();
}

}  // namespace ui
