/*
 * Places the main window's text fields, buttons and log in terminal cells for a given size, and
 * looks up a control's rectangle by its id. Row 0, the last row, column 0 and the last column are
 * left for the frame.
 */
#include "ui/terminal/TerminalLayout.h"

#include "ui/WindowPort.h"

namespace ui::terminal {

Layout ComputeLayout(int rows, int cols) {
    Layout l;
    l.rows = rows;
    l.cols = cols;
    l.fits = rows >= kMinRows && cols >= kMinCols;
    // When the terminal is too small, only the size and fits=false are set. The rects stay
    // default, and every painter returns before it uses them.
    if (!l.fits) return l;

    // Row 0 and the last row are the frame; column 0 and the last column too.
    const int left = 2;
    // A button at this column ends at column cols - 3, which leaves one blank cell before the
    // right frame.
    const int right = cols - 2 - kButtonWidth;    // the button column
    // Info sits in a second button column two cells to the left of the first, so the firmware
    // version field is narrower than the other text fields.
    const int middle = right - 2 - kButtonWidth;  // QDX Info, beside the firmware version

    // Each text field ends two cells before the button column next to it.
    l.currentFile = {2, left, 1, right - 2 - left};
    l.updateButton = {2, right, 1, kButtonWidth};
    l.progress = {3, right, 1, kButtonWidth};
    l.linkStatus = {4, left, 1, right - 2 - left};
    l.restartButton = {4, right, 1, kButtonWidth};
    l.firmwareVersion = {5, left, 1, middle - 2 - left};
    l.infoButton = {5, middle, 1, kButtonWidth};
    l.exitButton = {5, right, 1, kButtonWidth};
    l.serialNumber = {6, left, 1, right - 2 - left};
    l.logRuleRow = 7;
    // The log runs from row 8 down to the row above the bottom frame, rows - 9 rows in all; a
    // 25-row terminal gives it 16 rows.
    l.log = {8, 1, rows - 1 - 8, cols - 2};
    return l;
}

// Returns null for an id with no rect. PaintControl then draws nothing for it.
const Rect* ControlRect(const Layout& layout, int controlId) {
    switch (controlId) {
        case exitButton: return &layout.exitButton;
        case linkStatusField: return &layout.linkStatus;
        case logList: return &layout.log;
        case restartButton: return &layout.restartButton;
        case firmwareVersionField: return &layout.firmwareVersion;
        case serialNumberField: return &layout.serialNumber;
        case progressField: return &layout.progress;
        case currentFileField: return &layout.currentFile;
        case infoButton: return &layout.infoButton;
        case updateButton: return &layout.updateButton;
        default: return nullptr;
    }
}

}  // namespace ui::terminal
