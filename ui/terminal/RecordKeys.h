// The update record in the terminal: the S key (save the shown log into the records folder), the H
// key (the history of the last records) and the footer that says where the record went.
#pragma once

#include <string>

#include "record/UpdateRecorder.h"
#include "ui/terminal/TerminalWindow.h"

namespace ui::terminal {

class RecordKeys {
public:
    // `recorder`: the session's, in front of `window`.
    RecordKeys(CTerminalWindow& window, const record::UpdateRecorder& recorder)
        : window_(window), recorder_(recorder) {}

    void SaveLog();
    void ShowHistory();
    // After a key or a tick: the footer follows the record's note.
    void Refresh();

private:
    CTerminalWindow& window_;
    const record::UpdateRecorder& recorder_;
    std::wstring shownNote_;
};

}  // namespace ui::terminal
