#include <windows.h>

#include "platform/SingleInstance.h"

namespace platform {

namespace {

// The main window: a dialog titled "QDX-Update" of another process.
BOOL CALLBACK FindOther(HWND window, LPARAM lParam) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t title[16] = L"";
    wchar_t kind[16] = L"";
    GetWindowTextW(window, title, 16);
    GetClassNameW(window, kind, 16);
    if (pid == GetCurrentProcessId() || lstrcmpW(kind, L"#32770") != 0 ||
        lstrcmpW(title, L"QDX-Update") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(lParam) = window;
    return FALSE;
}

}  // namespace

bool ClaimOnlyInstance(RunningCopy& running, ShowRunning show) {
    running = {};
    // Held until the process ends: the handle is never closed on purpose.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QDX-Update-one-copy");
    const DWORD error = GetLastError();
    if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) return true;
    if (mutex == nullptr && error != ERROR_ACCESS_DENIED) return true;  // cannot tell: run
    HWND other = nullptr;
    EnumWindows(FindOther, reinterpret_cast<LPARAM>(&other));
    if (other != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(other, &pid);
        running.pid = static_cast<long>(pid);
        if (show == ShowRunning::ToFront) {
            if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
            SetForegroundWindow(other);
            running.shownToFront = true;
        }
    }
    return false;
}

}  // namespace platform
