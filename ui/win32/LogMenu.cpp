/*
 * Gives the dialog's log list a context menu and Ctrl+C copying by putting LogProc in front of the
 * list's own window procedure; LogProc finds its CLogMenu through the window's user data and hands
 * every other message on to the saved procedure. Attach must run before anything else here,
 * because Show, OnCommand, Lines and CopyToClipboard all use dialog_, log_ and recorder_ without
 * checking them. A menu pick comes back to dialog_ as WM_COMMAND, which the dialog hands to
 * OnCommand. Copy and Save As both take the list's current lines and put the recorder's header in
 * front of them through WithHeader.
 */
#include "ui/win32/LogMenu.h"

#include <commdlg.h>
#include <shellapi.h>

#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "record/History.h"

namespace ui::win32 {
namespace {

// The standard save dialog, suggesting "YYYYMMDD-HHMMSS-log.txt".
bool StandardChooseFile(HWND owner, std::wstring& path) {
    std::wstring name =
        platform::FromUtf8(record::SavedLogStem(platform::LocalNow()) + record::kFileEnding);
    // Padding to MAX_PATH characters gives the dialog room to write a longer path into the same
    // buffer, and nMaxFile matches it. A suggested name longer than MAX_PATH would be cut short
    // here.
    name.resize(MAX_PATH, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files\0*.*\0";
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog)) return false;
    // c_str() stops the copy at the first null character, so the padding left after the chosen
    // path is dropped.
    path = name.c_str();
    return true;
}

}  // namespace

// The standard save dialog is the default chooser, and SetChooseFile can replace it.
CLogMenu::CLogMenu() : chooseFile_(StandardChooseFile) {}

void CLogMenu::Attach(HWND dialog, CListBoxBase& log, record::UpdateRecorder& recorder) {
    dialog_ = dialog;
    log_ = &log;
    recorder_ = &recorder;
    // A plain window procedure in front of the list's own. The common
    // controls' subclassing looks its data up as a window property on every
    // message, a round trip to the window server under Wine: with it a full
    // log's ClearLog took about 0.9 s instead of 35 ms.
    SetWindowLongPtrW(log.hwnd(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The user data is set first, so LogProc already finds this object on the first message it
    // gets. The old procedure is kept so that LogProc can pass messages on and put it back later.
    logProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(log.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LogProc)));
}

LRESULT CALLBACK CLogMenu::LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // This relies on Attach having set the user data before it swapped the procedure in.
    auto* menu = reinterpret_cast<CLogMenu*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const WNDPROC next = menu->logProc_;
    switch (message) {
        // The context menu is handled here and not passed on. lParam holds the screen point, or -1
        // when the menu key or Shift+F10 opened it.
        case WM_CONTEXTMENU: menu->Show(lParam); return 0;
        case WM_KEYDOWN:
            // GetKeyState sets the high bit, which makes the value negative, while Ctrl is down.
            // Every other key goes on to the list.
            if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0) {
                menu->CopyToClipboard();
                return 0;
            }
            break;
        // `next` was read before this point, so the message still reaches the list's own procedure
        // after it has been put back and the user data cleared.
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return CallWindowProcW(next, window, message, wParam, lParam);
}

void CLogMenu::Show(LPARAM screenPoint) {
    // The casts to short keep negative coordinates, which occur on monitors to the left of or
    // above the primary one.
    POINT at{static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
    if (screenPoint == -1) {
        // From the keyboard: at the log's top-left corner.
        RECT rect;
        GetWindowRect(log_->hwnd(), &rect);
        // Example: a log whose top-left corner is at (100, 200) opens the menu at (108, 208).
        at = {rect.left + 8, rect.top + 8};
    }
    HMENU menu = CreatePopupMenu();
    // When no menu can be made, nothing is shown.
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_STRING, kCopy, L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_STRING, kSaveAs, L"&Save As\u2026");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kOpenRecords, L"&Open Records Folder");
    AppendMenuW(menu, MF_STRING, kHistory, L"Update &History\u2026");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // Asked for, it holds from the next update on: an update that runs keeps
    // what it began with.
    AppendMenuW(menu, MF_STRING | (recorder_->trafficAsked() ? MF_CHECKED : MF_UNCHECKED), kTraffic,
                recorder_->trafficAsked() && recorder_->updating()
                    ? L"Record device &traffic (from the next update)"
                    : L"Record device &traffic");
    // This entry only informs and is greyed out, so it is shown only when the recorder has a
    // traffic path.
    if (!recorder_->trafficPath().empty())
        AppendMenuW(menu, MF_STRING | MF_GRAYED, kTrafficFile,
                    (L"Device traffic: " + platform::FromUtf8(recorder_->trafficPath())).c_str());
    if (recorder_->folder().empty() || !recorder_->writable()) {
        // The last update could not be recorded: say so where the records are offered.
        const std::wstring note =
            recorder_->note().empty() ? L"No records folder" : recorder_->note();
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | MF_GRAYED, kNoRecords, note.c_str());
    }
    // Without TPM_RETURNCMD the chosen command is posted to dialog_ as WM_COMMAND. TrackPopupMenu
    // returns once the menu closes, so the menu can be destroyed right away.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, dialog_, nullptr);
    DestroyMenu(menu);
}

bool CLogMenu::OnCommand(WORD id) {
    switch (id) {
        case kCopy: CopyToClipboard(); return true;
        case kSaveAs: {
            std::wstring path;
            // An error is reported only when a file was chosen and writing it failed. Cancelling
            // does nothing, and the command counts as handled either way.
            if (chooseFile_(dialog_, path) && !SaveLines(path, WithHeader(Lines())))
                MessageBoxW(dialog_, (L"The log could not be saved in " + path).c_str(),
                            L"QDX-Update", MB_OK | MB_ICONERROR);
            return true;
        }
        case kOpenRecords: {
            const std::string folder = recorder_->folder();
            // The folder is created if it is missing, so opening it can work before any update has
            // been recorded.
            if (folder.empty() || !platform::MakeFolders(folder)) {
                MessageBoxW(dialog_,
                            (L"The records folder cannot be created: " + platform::FromUtf8(folder))
                                .c_str(),
                            L"QDX-Update", MB_OK | MB_ICONERROR);
                return true;
            }
            ShellExecuteW(dialog_, L"open", platform::FromUtf8(folder).c_str(), nullptr, nullptr,
                          SW_SHOWNORMAL);
            return true;
        }
        case kTraffic:
            // Switches the request flag and passes the recorder's current traffic data back
            // unchanged.
            recorder_->RecordTraffic(!recorder_->trafficAsked(), recorder_->trafficData());
            return true;
        case kHistory: {
            std::wstring text;
            for (const std::wstring& line : record::HistoryLines(recorder_->folder(), 20))
                text += line + L"\r\n";
            // The lines are joined with CR LF. When no history is found, the message names the
            // folder that was searched.
            if (text.empty()) text = L"No records in " + platform::FromUtf8(recorder_->folder());
            MessageBoxW(dialog_, text.c_str(), L"Update History", MB_OK);
            return true;
        }
        default: return false;
    }
}

std::vector<std::wstring> CLogMenu::Lines() const {
    std::vector<std::wstring> lines;
    // The text is read back from the list control, so Copy and Save As get exactly what the log
    // shows now.
    const int count = log_->GetCount();
    for (int i = 0; i < count; ++i) lines.push_back(log_->GetText(i));
    return lines;
}

bool CLogMenu::CopyToClipboard() const {
    std::wstring text;
    for (const std::wstring& line : WithHeader(Lines())) text += line + L"\r\n";
    // One more character holds the terminating null, which the loop below copies along with the
    // text (i <= size). The clipboard needs GMEM_MOVEABLE memory.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (memory == nullptr) return false;
    if (auto* target = static_cast<wchar_t*>(GlobalLock(memory))) {
        for (size_t i = 0; i <= text.size(); ++i) target[i] = text.c_str()[i];
        GlobalUnlock(memory);
    }
    if (!OpenClipboard(dialog_)) {
        GlobalFree(memory);
        return false;
    }
    // Emptying the clipboard makes dialog_ its owner, which it must be before data can be set.
    EmptyClipboard();
    const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!placed) GlobalFree(memory);  // the clipboard owns it only when placed
    CloseClipboard();
    return placed;
}

std::vector<std::wstring> CLogMenu::WithHeader(const std::vector<std::wstring>& lines) const {
    // The header is stamped with the local time at the moment of the copy or save.
    return recorder_->SavedLog(lines, platform::LocalNow());
}

bool CLogMenu::SaveLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
    // The path is converted to UTF-8 for the record layer.
    return record::SaveLogAs(platform::ToUtf8(path), lines);
}

}  // namespace ui::win32
