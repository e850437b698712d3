#include "ui/win32/LogMenu.h"

#include <commdlg.h>
#include <shellapi.h>

#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "ui/record/History.h"

namespace ui::win32 {
namespace {

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The standard save dialog, suggesting "YYYYMMDD-HHMMSS-log.txt".
bool StandardChooseFile(HWND owner, std::wstring& path) {
    const platform::LocalTime t = platform::LocalNow();
    std::wstring name = platform::FormatText(L"%04d%02d%02d-%02d%02d%02d-log.txt", t.year, t.month,
                                             t.day, t.hour, t.minute, t.second);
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
    path = name.c_str();
    return true;
}

}  // namespace

CLogMenu::CLogMenu() : chooseFile_(StandardChooseFile) {}

void CLogMenu::Attach(HWND dialog, CListBoxBase& log, const ui::record::UpdateRecorder& recorder) {
    dialog_ = dialog;
    log_ = &log;
    recorder_ = &recorder;
    // A plain window procedure in front of the list's own. The common
    // controls' subclassing looks its data up as a window property on every
    // message, a round trip to the window server under Wine: with it a full
    // log's ClearLog took about 0.9 s instead of 35 ms.
    SetWindowLongPtrW(log.hwnd(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    logProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(log.hwnd(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LogProc)));
}

LRESULT CALLBACK CLogMenu::LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* menu = reinterpret_cast<CLogMenu*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const WNDPROC next = menu->logProc_;
    switch (message) {
        case WM_CONTEXTMENU: menu->Show(lParam); return 0;
        case WM_KEYDOWN:
            if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0) {
                menu->CopyToClipboard();
                return 0;
            }
            break;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            break;
        default: break;
    }
    return CallWindowProcW(next, window, message, wParam, lParam);
}

void CLogMenu::Show(LPARAM screenPoint) {
    POINT at{static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
    if (screenPoint == -1) {
        // From the keyboard: at the log's top-left corner.
        RECT rect;
        GetWindowRect(log_->hwnd(), &rect);
        at = {rect.left + 8, rect.top + 8};
    }
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    AppendMenuW(menu, MF_STRING, kCopy, L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_STRING, kSaveAs, L"&Save As\u2026");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kOpenRecords, L"&Open Records Folder");
    AppendMenuW(menu, MF_STRING, kHistory, L"Update &History\u2026");
    if (recorder_->folder().empty() || !recorder_->writable()) {
        // The last update could not be recorded: say so where the records are offered.
        const std::wstring note =
            recorder_->note().empty() ? L"No records folder" : recorder_->note();
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | MF_GRAYED, kNoRecords, note.c_str());
    }
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, dialog_, nullptr);
    DestroyMenu(menu);
}

bool CLogMenu::OnCommand(WORD id) {
    switch (id) {
        case kCopy: CopyToClipboard(); return true;
        case kSaveAs: {
            std::wstring path;
            if (chooseFile_(dialog_, path) && !SaveLines(path, WithHeader(Lines())))
                MessageBoxW(dialog_, (L"The log could not be saved in " + path).c_str(),
                            L"QDX-Update", MB_OK | MB_ICONERROR);
            return true;
        }
        case kOpenRecords: {
            const std::string folder = recorder_->folder();
            if (folder.empty() || !platform::MakeFolders(folder)) {
                MessageBoxW(dialog_,
                            (L"The records folder cannot be created: " + FromUtf8(folder)).c_str(),
                            L"QDX-Update", MB_OK | MB_ICONERROR);
                return true;
            }
            ShellExecuteW(dialog_, L"open", FromUtf8(folder).c_str(), nullptr, nullptr,
                          SW_SHOWNORMAL);
            return true;
        }
        case kHistory: {
            std::wstring text;
            for (const std::wstring& line : ui::record::HistoryLines(recorder_->folder(), 20))
                text += line + L"\r\n";
            if (text.empty()) text = L"No records in " + FromUtf8(recorder_->folder());
            MessageBoxW(dialog_, text.c_str(), L"Update History", MB_OK);
            return true;
        }
        default: return false;
    }
}

std::vector<std::wstring> CLogMenu::Lines() const {
    std::vector<std::wstring> lines;
    const int count = log_->GetCount();
    for (int i = 0; i < count; ++i) lines.push_back(log_->GetText(i));
    return lines;
}

bool CLogMenu::CopyToClipboard() const {
    std::wstring text;
    for (const std::wstring& line : WithHeader(Lines())) text += line + L"\r\n";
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
    EmptyClipboard();
    const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!placed) GlobalFree(memory);  // the clipboard owns it only when placed
    CloseClipboard();
    return placed;
}

std::vector<std::wstring> CLogMenu::WithHeader(const std::vector<std::wstring>& lines) const {
    std::vector<std::wstring> all = recorder_->SavedLogHeader(platform::LocalNow());
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

bool CLogMenu::SaveLines(const std::wstring& path, const std::vector<std::wstring>& lines) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const std::string text = ui::record::LogText(lines, platform::kLineEnd);
    DWORD written = 0;
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    CloseHandle(file);
    return ok;
}

}  // namespace ui::win32
