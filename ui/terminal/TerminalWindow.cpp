/*
 * Draws the updater's main window with curses on stdscr: a framed panel of text fields and
 * buttons, a coloured log with a scroll bar, and a bottom edge. The bottom edge shows a note or
 * the scroll keys plus the log position, or the quit question. Each control's text and enabled
 * state live in controls_, keyed by control id, and each setter repaints only its own control.
 * Present then sends stdscr, followed by any open About or history box, to the screen in one
 * doupdate. Relayout recomputes the layout from the terminal size. While the terminal is too
 * small, every painter returns early and PaintTooSmall's message stays.
 */
#include "ui/terminal/TerminalWindow.h"

#include <curses.h>

#include <algorithm>

#include "platform/Text.h"
#include "qdx_version.h"

namespace ui::terminal {
namespace {

// Pair 0 is the terminal's default colour; PaintLog uses 0 to mean that a line has no colour.
constexpr short kBluePair = 1;
constexpr short kRedPair = 2;
constexpr short kGreenPair = 3;

// The log's colours, chosen to read on a dark and on a light background alike:
// with 256 colours a middle blue, red and green (0,135,255 / 255,0,0 /
// 0,175,0); with the eight basic ones blue is drawn bold, which most terminals
// show as their bright blue (plain blue is nearly invisible on black).
constexpr short kBlue256 = 33, kRed256 = 196, kGreen256 = 34;

// use_default_colors lets the pairs take -1, the terminal's own background; if it fails, the
// background is black. COLORS decides between the 256-colour inks and the basic eight.
void InitColours() {
    start_color();
    const short background = use_default_colors() == OK ? -1 : COLOR_BLACK;
    const bool many = COLORS >= 256;
    init_pair(kBluePair, many ? kBlue256 : COLOR_BLUE, background);
    init_pair(kRedPair, many ? kRed256 : COLOR_RED, background);
    init_pair(kGreenPair, many ? kGreen256 : COLOR_GREEN, background);
}

// Without colours a line's colour is told by a mark in the frame's left edge
// (Red lines are bold as well): the errors stand out from the other lines.
constexpr chtype kRedMark = '!', kGreenMark = '+';

// The keys the bottom edge names, the longest form that fits.
const wchar_t* const kFooterKeys[] = {
    L" S save  H history  ? About  \u2191\u2193 PgUp PgDn Home End: scroll ",
    L" S save  H history  ? About  \u2191\u2193 PgUp PgDn Home End ",
    L" S H ? \u2191\u2193 PgUp PgDn Home End ",
};

// Buttons in painting order, each with the letter drawn in it and its label. The letter is only
// drawn here; CommandForKey does the actual key mapping.
const struct {
    int id;
    char key;
    const wchar_t* text;
} kButtons[] = {
    {updateButton, 'U', L"Update"},
    {infoButton, 'I', L"QDX Info"},
    {restartButton, 'R', L"Restart"},
    {exitButton, 'E', L"Exit"},
};

// Together with kButtons, these are the ids the constructor seeds, so the setters ignore any other
// id.
const int kFields[] = {currentFileField, progressField, linkStatusField, firmwareVersionField,
                       serialNumberField};

// Blanks the whole width first so shorter text leaves no tail of the old text, then writes at most
// width characters. A width of zero or less draws nothing.
void PutText(WINDOW* win, int y, int x, const std::wstring& text, int width) {
    if (width <= 0) return;
    mvwhline(win, y, x, ' ', width);
    mvwaddnwstr(win, y, x, text.c_str(), std::min<int>(width, static_cast<int>(text.size())));
}

// Writes the whole string with no width limit; it is used for fixed frame labels.
void PutText(WINDOW* win, int y, int x, const wchar_t* text) { mvwaddwstr(win, y, x, text); }

}  // namespace

CTerminalWindow::CTerminalWindow() {
    // Every field starts empty and every button enabled, as the dialog's
    // template makes them; OnInitDialog sets them from there.
    for (int id : kFields) controls_[id] = Field{};
    // Buttons start enabled with empty text. PaintButton draws the label from kButtons, not from
    // this text.
    for (const auto& b : kButtons) controls_[b.id] = Field{};
    // has_colors, start_color, LINES and COLS all need curses already running. RunMainWindow
    // ensures this by building the window only after TerminalSession succeeds.
    colours_ = has_colors();
    if (colours_) InitColours();
    Relayout();
}

// Deletes any open box so that no curses window outlives this object.
CTerminalWindow::~CTerminalWindow() { CloseAbout(); }

void CTerminalWindow::SetFieldText(int controlId, const std::wstring& text) {
    auto it = controls_.find(controlId);
    // An unknown id or unchanged text does nothing, so repeated calls with the same text cause no
    // repaint.
    if (it == controls_.end() || it->second.text == text) return;
    it->second.text = text;
    // PaintControl only draws into stdscr; nothing reaches the screen until the next Present.
    PaintControl(controlId);
}

void CTerminalWindow::EnableControl(int controlId, bool enabled) {
    auto it = controls_.find(controlId);
    if (it == controls_.end() || it->second.enabled == enabled) return;
    it->second.enabled = enabled;
    PaintControl(controlId);
}

void CTerminalWindow::RefreshControl(int controlId) {
    PaintControl(controlId);
    Present();
}

void CTerminalWindow::AppendLogLine(std::wstring text, LogColour colour) {
    const size_t before = log_.size();
    log_.Append(std::move(text), colour);
    // Tells the view the new size and whether the append left the size unchanged. Unlike the other
    // setters, this one presents at once, so each log line appears as it is added.
    view_.LineAdded(log_.size(), log_.size() == before);
    PaintLog();
    Present();
}

void CTerminalWindow::ClearLog() {
    log_.Clear();
    view_.Cleared();
    // Not presented here; the empty log shows at the next Present.
    PaintLog();
}

bool CTerminalWindow::IsEnabled(int controlId) const {
    auto it = controls_.find(controlId);
    // An unknown id counts as disabled.
    return it != controls_.end() && it->second.enabled;
}

// stdscr is staged first and the box after it. touchwin marks the whole box as changed so the
// staged stdscr cannot cover any part of it, and doupdate then writes both in one go.
void CTerminalWindow::Present() {
    wnoutrefresh(stdscr);
    if (about_ != nullptr) {
        touchwin(about_);
        wnoutrefresh(about_);
    }
    doupdate();
}

void CTerminalWindow::Relayout() {
    layout_ = ComputeLayout(LINES, COLS);
    // The view always gets at least one row, even when the log rect has no height.
    view_.SetHeight(static_cast<size_t>(std::max(layout_.log.height, 1)), log_.size());
    // An open box is closed and reopened at its new centred size. The history lines are copied
    // first because CloseAbout clears them.
    if (about_ != nullptr) {
        const bool history = historyShown_;
        const std::vector<std::wstring> lines = history_;
        CloseAbout();
        if (history)
            ShowHistory(lines);
        else
            ShowAbout();
    }
    PaintAll();
}

void CTerminalWindow::OpenBox(int height, int width) {
    // The box is clamped to the terminal. newwin can still fail and leave about_ null, which every
    // caller checks.
    height = std::min(height, LINES);
    width = std::min(width, COLS);
    about_ = newwin(height, width, (LINES - height) / 2, (COLS - width) / 2);
}

void CTerminalWindow::ShowAbout() {
    // Only one box can be open at a time; a request while a box is open does nothing.
    if (about_ != nullptr) return;
    OpenBox(11, 54);
    if (about_ != nullptr) PaintAbout();
}

void CTerminalWindow::ShowHistory(const std::vector<std::wstring>& lines) {
    if (about_ != nullptr) return;
    // The box is at least 30 columns wide, plus 4; its height is the line count plus 4. For
    // example, 5 lines of up to 40 characters give a 9 x 44 box.
    size_t widest = 30;
    for (const std::wstring& line : lines) widest = std::max(widest, line.size());
    OpenBox(static_cast<int>(lines.size()) + 4, static_cast<int>(widest) + 4);
    if (about_ == nullptr) return;
    // Set only after the box opened, so a failed open leaves no history for Relayout to reopen.
    history_ = lines;
    historyShown_ = true;
    PaintHistory();
}

void CTerminalWindow::CloseAbout() {
    if (about_ == nullptr) return;
    delwin(about_);
    about_ = nullptr;
    history_.clear();
    historyShown_ = false;
    // Makes the next refresh redraw stdscr where the box covered it.
    touchwin(stdscr);
}

void CTerminalWindow::SetFooterNote(const std::wstring& note) {
    if (note == footerNote_) return;
    footerNote_ = note;
    PaintFooterNote();
}

void CTerminalWindow::ShowClosing() {
    // Nothing here ever clears closing_. PaintFrame adds the closing mark to the top edge from now
    // on.
    closing_ = true;
    PaintAll();
}

void CTerminalWindow::ShowQuitQuestion(bool shown) {
    if (asking_ == shown) return;
    asking_ = shown;
    // With a fitting layout, only the frame holds the question. When the terminal is too small,
    // the whole message is redrawn, because PaintTooSmall shows the question as its third line.
    if (layout_.fits)
        PaintFrame();
    else
        PaintAll();
}

void CTerminalWindow::ScrollLines(long lines) {
    view_.ScrollBy(lines, log_.size());
    PaintLog();
}

void CTerminalWindow::ScrollPages(long pages) {
    // Only the sign counts: any negative value pages up once, and any other value, zero included,
    // pages down once.
    if (pages < 0)
        view_.PageUp(log_.size());
    else
        view_.PageDown(log_.size());
    PaintLog();
}

void CTerminalWindow::ScrollToStart() {
    view_.ToStart(log_.size());
    PaintLog();
}

void CTerminalWindow::ScrollToEnd() {
    view_.ToEnd(log_.size());
    PaintLog();
}

void CTerminalWindow::PaintAll() {
    // Erasing first keeps the too-small message and the full layout from mixing.
    werase(stdscr);
    if (!layout_.fits) {
        PaintTooSmall();
        return;
    }
    PaintFrame();
    for (int id : kFields) PaintControl(id);
    for (const auto& b : kButtons) PaintControl(b.id);
    PaintLog();
}

void CTerminalWindow::PaintFrame() {
    if (!layout_.fits) return;
    const int cols = layout_.cols;
    wattrset(stdscr, A_NORMAL);
    box(stdscr, 0, 0);
    wattron(stdscr, A_BOLD);
    PutText(stdscr, 0, 2, L" QDX-Update ");
    wattroff(stdscr, A_BOLD);
    // Column 15 starts just after the 12-cell title at columns 2 to 13.
    if (closing_) PutText(stdscr, 0, 15, L" closing after this stage ");
    // The 15 cells starting at cols - 18 end at column cols - 4.
    PutText(stdscr, 0, cols - 18, L" F1 or ? About ");
    const int rule = layout_.logRuleRow;
    // The rule above the log meets the side frames with tees.
    mvwaddch(stdscr, rule, 0, ACS_LTEE);
    mvwhline(stdscr, rule, 1, ACS_HLINE, cols - 2);
    mvwaddch(stdscr, rule, cols - 1, ACS_RTEE);
    PutText(stdscr, rule, 2, L" Log ");
    // The bottom edge holds the question while it is asked, else the note or
    // the scroll keys, and the log position.
    if (asking_) {
        // The whole bottom line is reset to the frame line first, which clears the note and the
        // log position that the question replaces.
        mvwhline(stdscr, layout_.rows - 1, 1, ACS_HLINE, cols - 2);
        PaintQuitQuestion();
        return;
    }
    PaintFooterNote();
    PaintLogPosition();
}

void CTerminalWindow::PaintFooterNote() {
    // While the question is shown it is the only thing on the bottom edge. The note comes back
    // with the PaintFrame that follows the answer.
    if (!layout_.fits || asking_) return;
    const int bottom = layout_.rows - 1;
    // Leaves room for the 28-column log position, a 3-cell gap and both frames; at 80 columns the
    // note area is 47 wide.
    const int width = layout_.cols - 2 - 28 - 3;  // up to the log position
    // Starting at column 1, the line covers up to column width + 1, the last cell the note may
    // use.
    mvwhline(stdscr, bottom, 1, ACS_HLINE, width + 1);
    if (footerNote_.empty()) {
        // The keys beside the buttons' own. The arrows are drawn with the
        // line-drawing set, which every terminal curses drives has.
        for (const wchar_t* keys : kFooterKeys) {
            const std::wstring text = keys;
            // Takes the first form that fits in width. The shortest form is always drawn, cut off
            // at column width + 1 if need be.
            if (static_cast<int>(text.size()) > width && keys != kFooterKeys[2]) continue;
            int x = 2;
            for (const wchar_t c : text) {
                if (x > width + 1) break;
                if (c == L'\u2191')
                    mvwaddch(stdscr, bottom, x, ACS_UARROW);
                else if (c == L'\u2193')
                    mvwaddch(stdscr, bottom, x, ACS_DARROW);
                else
                    mvwaddch(stdscr, bottom, x, static_cast<chtype>(c));
                ++x;
            }
            break;
        }
        return;
    }
    // A long note keeps its label ("Record: ") and the end of its path, where
    // the file's name is.
    std::wstring text = footerNote_;
    // Two cells are kept for the spaces added around the text below.
    const auto room = static_cast<size_t>(std::max(width - 2, 1));
    if (text.size() > room) {
        const size_t colon = text.find(L": ");
        // The label is kept only when it ends well inside the first half of the room, so the path
        // keeps most of the space; otherwise only the end of the note is kept.
        const std::wstring label =
            colon != std::wstring::npos && colon + 3 < room / 2 ? text.substr(0, colon + 2) : L"";
        // The ellipsis takes one cell and the tail fills the rest, so the result is exactly room
        // characters long. For example, room 45 and the label "Record: " (8 characters) give
        // "Record: …" followed by the note's last 36 characters.
        text = label + L"\u2026" + text.substr(text.size() - (room - label.size() - 1));
    }
    text = L" " + text + L" ";
    // At most room + 2 characters from column 2, so the text ends by column width + 1, before the
    // gap.
    mvwaddnwstr(stdscr, bottom, 2, text.c_str(), static_cast<int>(text.size()));
}

void CTerminalWindow::PaintControl(int controlId) {
    if (!layout_.fits) return;
    // The log has its own painter, which also redraws the scroll bar and the log position.
    if (controlId == logList) {
        PaintLog();
        return;
    }
    const Rect* rect = ControlRect(layout_, controlId);
    if (rect == nullptr) return;
    for (const auto& b : kButtons) {
        if (b.id == controlId) {
            PaintButton(controlId, *rect);
            return;
        }
    }
    PaintField(controlId, *rect);
}

void CTerminalWindow::PaintField(int controlId, const Rect& rect) {
    const std::wstring& text = controls_[controlId].text;
    wattrset(stdscr, A_NORMAL);
    // For example, a 12-wide field showing "45%" (3 characters) starts the text at x + 4.
    if (controlId == progressField) {
        // The progress field centres its text.
        const int shown = std::min<int>(rect.width, static_cast<int>(text.size()));
        mvwhline(stdscr, rect.y, rect.x, ' ', rect.width);
        mvwaddnwstr(stdscr, rect.y, rect.x + (rect.width - shown) / 2, text.c_str(), shown);
        return;
    }
    PutText(stdscr, rect.y, rect.x, text, rect.width);
}

void CTerminalWindow::PaintButton(int controlId, const Rect& rect) {
    for (const auto& b : kButtons) {
        if (b.id != controlId) continue;
        mvwhline(stdscr, rect.y, rect.x, ' ', rect.width);
        const bool enabled = controls_[controlId].enabled;
        if (enabled) {
            wattrset(stdscr, A_NORMAL);
            mvwaddch(stdscr, rect.y, rect.x, '[');
            // Only the key letter is bold and reversed.
            wattron(stdscr, A_BOLD | A_REVERSE);
            waddch(stdscr, static_cast<chtype>(b.key));
            wattrset(stdscr, A_NORMAL);
            waddstr(stdscr, "] ");
            waddwstr(stdscr, b.text);
        } else {
            // A disabled button shows no key: its key does nothing.
            wattrset(stdscr, A_DIM);
            mvwaddstr(stdscr, rect.y, rect.x, "[-] ");
            waddwstr(stdscr, b.text);
            wattrset(stdscr, A_NORMAL);
        }
        return;
    }
}

void CTerminalWindow::PaintLog() {
    if (!layout_.fits) return;
    const Rect& r = layout_.log;
    const size_t count = log_.size();
    // The log index shown in the top row, chosen by the view from the line count.
    const size_t first = view_.First(count);
    for (int row = 0; row < r.height; ++row) {
        const size_t index = first + static_cast<size_t>(row);
        wattrset(stdscr, A_NORMAL);
        mvwhline(stdscr, r.y + row, r.x, ' ', r.width);
        // Column 0 is reset to the frame line first, so a row whose line has no mark shows a plain
        // edge.
        if (!colours_) mvwaddch(stdscr, r.y + row, 0, ACS_VLINE);  // no mark on this row
        // Rows past the last line stay blank.
        if (index >= count) continue;
        const LogLine& line = log_[index];
        attr_t attr = A_NORMAL;
        // The line's colour picks the ink; Black draws in the terminal's own text colour.
        short pair = 0;
        switch (line.colour) {
            case LogColour::Blue: pair = kBluePair; break;
            case LogColour::Red: pair = kRedPair; break;
            case LogColour::Green: pair = kGreenPair; break;
            default: break;
        }
        if (pair != 0) {
            if (colours_)
                attr = COLOR_PAIR(pair) | (pair == kBluePair && COLORS < 256 ? A_BOLD : A_NORMAL);
            else if (pair == kRedPair)
                attr = A_BOLD;
        }
        if (!colours_) {
            const chtype mark = pair == kRedPair ? kRedMark : pair == kGreenPair ? kGreenMark : 0;
            if (mark != 0) mvwaddch(stdscr, r.y + row, 0, mark | A_BOLD);
        }
        wattrset(stdscr, static_cast<int>(attr));
        // Lines longer than the log width are cut off, not wrapped.
        mvwaddnwstr(stdscr, r.y + row, r.x, line.text.c_str(),
                    std::min<int>(r.width, static_cast<int>(line.text.size())));
    }
    wattrset(stdscr, A_NORMAL);

    // A scroll bar in the right edge when the log holds more than fits.
    const int edge = layout_.cols - 1;
    const size_t height = static_cast<size_t>(r.height);
    size_t thumbTop = 0, thumbSize = height;
    // Requiring count > height also keeps the divisor count - height above zero.
    if (count > height) {
        // The thumb's size is the visible share of the bar, at least one row. Its top moves from 0
        // to height - thumbSize as first goes from 0 to count - height. For example, a 16-row view
        // of 64 lines gives a 4-row thumb, and first = 24 puts its top at row 6.
        thumbSize = std::max<size_t>(1, height * height / count);
        thumbTop = first * (height - thumbSize) / (count - height);
    }
    for (size_t row = 0; row < height; ++row) {
        // When every line fits, the edge is a plain frame line.
        const bool thumb = count > height && row >= thumbTop && row < thumbTop + thumbSize;
        mvwaddch(stdscr, r.y + static_cast<int>(row), edge, thumb ? ACS_CKBOARD : ACS_VLINE);
    }
    // The position text depends on first, so it is redrawn with every log repaint.
    PaintLogPosition();
}

void CTerminalWindow::PaintQuitQuestion() {
    wattrset(stdscr, A_BOLD | A_REVERSE);
    // 59 columns: it fits the smallest window.
    PutText(stdscr, layout_.rows - 1, 2,
            L" Quit now? The device may be left partly programmed. [Y/N] ");
    wattrset(stdscr, A_NORMAL);
}

void CTerminalWindow::PaintLogPosition() {
    if (!layout_.fits || asking_) return;
    const int bottom = layout_.rows - 1;
    const int width = 28;
    // The last 28 columns before the right frame's inner cell, ending at column cols - 3.
    const int x = layout_.cols - 2 - width;
    mvwhline(stdscr, bottom, x, ACS_HLINE, width);
    const size_t count = log_.size();
    // An empty log shows only the frame line.
    if (count == 0) return;
    const size_t first = view_.First(count);
    // last is one-based and inclusive, capped by count. With first = 0, 10 lines in a 16-row view
    // read " 1-10 of 10 ".
    const size_t last = std::min(count, first + view_.height());
    std::wstring text = platform::FormatText(L" %zu-%zu of %zu ", first + 1, last, count);
    if (!view_.following()) text = L" End: newest " + text;
    // Longer text keeps its start and loses its end; it is right-aligned in the 28 columns.
    const int shown = std::min<int>(width, static_cast<int>(text.size()));
    mvwaddnwstr(stdscr, bottom, x + width - shown, text.c_str(), shown);
}

void CTerminalWindow::PaintAbout() {
    WINDOW* w = about_;
    werase(w);
    box(w, 0, 0);
    const int width = getmaxx(w);
    auto centred = [&](int y, const std::wstring& text, attr_t attr) {
        // Centres the text in the box's inner width, never left of column 1, and cuts it to width
        // - 2 characters.
        const int shown = std::min<int>(width - 2, static_cast<int>(text.size()));
        wattrset(w, static_cast<int>(attr));
        mvwaddnwstr(w, y, std::max(1, (width - shown) / 2), text.c_str(), shown);
        wattrset(w, A_NORMAL);
    };
    centred(0, L" About QDX-Update ", A_NORMAL);
    centred(2, L"QDX-Update", A_BOLD);
    centred(3, platform::FormatText(L"Version %ls", platform::Widen(QDX_VERSION).c_str()),
            A_NORMAL);
    // Every key, in a box that fits the smallest window.
    const wchar_t* const keys[] = {
        L"U Update   I QDX Info   R Restart   E, Esc Exit",
        L"S save the log   H history   T traffic   F1, ? About",
        L"Up Down PgUp PgDn Home End: scroll the log",
    };
    // Rows 5 to 7 list the keys. Row 9 sits just above the bottom frame when the box gets its full
    // 11 rows.
    for (int i = 0; i < 3; ++i) centred(5 + i, keys[i], A_NORMAL);
    centred(9, L"Press any key", A_DIM);
}

void CTerminalWindow::PaintHistory() {
    WINDOW* w = about_;
    werase(w);
    box(w, 0, 0);
    const int width = getmaxx(w), height = getmaxy(w);
    mvwaddwstr(w, 0, 2, L" Update History ");
    // Lines start at row 1 and stop above row height - 2, which holds the prompt. A box clamped to
    // the screen shows only the first lines, each cut to width - 4.
    for (size_t i = 0; i < history_.size() && static_cast<int>(i) + 2 < height - 1; ++i)
        mvwaddnwstr(w, static_cast<int>(i) + 1, 2, history_[i].c_str(),
                    std::min<int>(width - 4, static_cast<int>(history_[i].size())));
    wattrset(w, A_DIM);
    mvwaddwstr(w, height - 2, 2, L"Press any key");
    wattrset(w, A_NORMAL);
}

void CTerminalWindow::PaintTooSmall() {
    // The question after a second Esc has to be answerable here too.
    const std::wstring lines[] = {
        L"QDX-Update",
        platform::FormatText(L"Please enlarge the terminal to %d x %d", kMinCols, kMinRows),
        asking_ ? L"Quit now? The device may be left partly programmed. [Y/N]" : L"Esc: Exit",
    };
    // Starts one row above the middle so the three lines sit around it. The max keeps a very short
    // terminal from starting above row 0.
    int y = std::max(0, LINES / 2 - 1);
    for (const std::wstring& text : lines) {
        // Each line is cut to the terminal width and centred, never left of column 0.
        const int shown = std::min<int>(COLS, static_cast<int>(text.size()));
        mvwaddnwstr(stdscr, y++, std::max(0, (COLS - shown) / 2), text.c_str(), shown);
    }
}

}  // namespace ui::terminal
