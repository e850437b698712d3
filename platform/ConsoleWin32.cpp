#include <windows.h>

#include <atomic>

#include "platform/Console.h"

namespace platform {
namespace {

std::atomic<int> arrived{0};
int taken = 0;
HANDLE loopEnded = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    arrived.fetch_add(1);
    // A closed console, a log-off or a shutdown ends the process when the
    // handler returns: hold it until the loop has ended the running stage
    // (Windows allows only a few seconds for it).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(loopEnded, INFINITE);
    return TRUE;
}

}  // namespace

void CatchInterrupts() {
    loopEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

int TakeInterrupts() {
    const int now = arrived.load();
    const int count = now - taken;
    taken = now;
    return count;
}

void InterruptsDone() {
    if (loopEnded != nullptr) SetEvent(loopEnded);
}

bool IsTerminal(Stream stream) {
    HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void PrepareConsole() {
    SetConsoleOutputCP(CP_UTF8);
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

}  // namespace platform
