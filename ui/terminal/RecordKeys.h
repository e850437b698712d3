// The update record in the terminal: the S key (save the shown log into the records folder), the H
// key (the history of the last records), the T key (the device traffic recorded beside the next
// records) and the footer that says where the record went.
#pragma once

#include <string>

#include "record/UpdateRecorder.h"
#include "ui/terminal/TerminalWindow.h"

namespace ui::terminal {

class RecordKeys {
public:
    // `recorder`: the session's, in front of `window`.
    RecordKeys(CTerminalWindow& window, record::UpdateRecorder& recorder)
        : window_(window), recorder_(recorder) {}

    void SaveLog();
    void ShowHistory();
    // Records the device traffic from the next update on, or no more; the
    // footer says which.
    void ToggleTraffic();
    // After a key or a tick: the footer follows the record's note.
    void Refresh();

private:
    CTerminalWindow& window_;
    record::UpdateRecorder& recorder_;
    std::wstring shownNote_;
};

}  // namespace ui::terminal
