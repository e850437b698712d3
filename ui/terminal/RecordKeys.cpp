/*
 * Turns the S, H and T keys into record actions and reports each outcome in the window's footer
 * note. Refresh runs after each key or tick and copies the recorder's note to the footer only when
 * that note has changed since it was last shown. So a note set by a key stays in the footer until
 * the recorder posts a different note.
 */
#include "ui/terminal/RecordKeys.h"

#include "platform/Text.h"
#include "record/History.h"

namespace ui::terminal {

void RecordKeys::SaveLog() {
    // Without a records folder no path can be built, so the key only says why nothing was saved.
    if (recorder_.folder().empty()) {
        window_.SetFooterNote(L"Log not saved: no records folder (no home folder known)");
        return;
    }
    const platform::LocalTime now = platform::LocalNow();
    std::vector<std::wstring> shown;
    // Every line the log holds is copied, not only the rows in view, and the colours are dropped.
    for (const LogLine& line : window_.log().lines()) shown.push_back(line.text);
    const std::string path =
        record::SaveLogLines(recorder_.folder(), recorder_.SavedLog(shown, now), now);
    // An empty path from SaveLogLines is taken as a failed write.
    window_.SetFooterNote(
        path.empty() ? platform::FormatText(L"Log not saved: %ls cannot be written",
                                            platform::FromUtf8(recorder_.folder()).c_str())
                     : platform::FormatText(L"Log saved: %ls", platform::FromUtf8(path).c_str()));
}

void RecordKeys::ShowHistory() {
    // Asks for at most 50 records. An empty result becomes one line naming the folder, so the box
    // never opens empty.
    std::vector<std::wstring> lines = record::HistoryLines(recorder_.folder(), 50);
    if (lines.empty())
        lines.push_back(platform::FormatText(L"No records in %ls",
                                             platform::FromUtf8(recorder_.folder()).c_str()));
    window_.ShowHistory(lines);
}

void RecordKeys::ToggleTraffic() {
    // Flips the request and keeps the data setting. The footer then reads the recorder back, so it
    // reports the state the recorder actually holds.
    recorder_.RecordTraffic(!recorder_.trafficAsked(), recorder_.trafficData());
    window_.SetFooterNote(!recorder_.trafficAsked()
                              ? L"Device traffic not recorded (T: from the next update)"
                          : recorder_.trafficData() == device::traffic::Data::Full
                              ? L"Device traffic recorded from the next update (T: no more)"
                              : L"Device traffic recorded from the next update, data as SHA-256 "
                                L"(T: no more)");
}

void RecordKeys::Refresh() {
    if (recorder_.note() == shownNote_) return;
    shownNote_ = recorder_.note();
    window_.SetFooterNote(shownNote_);
}

}  // namespace ui::terminal
