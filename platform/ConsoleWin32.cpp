#include <windows.h>

#include <atomic>

#include "platform/Console.h"

namespace platform {
namespace {

std::atomic<int> requestsArrived{0};
std::atomic<int> hangUpsArrived{0};
int requestsTaken = 0;
int hangUpsTaken = 0;
HANDLE loopEnded = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    // A closed console, a log-off or a shutdown is a hang-up: no one is there
    // to ask for a quick end, and each console may send it more than once.
    // It ends the process when the handler returns: hold it until the loop
    // has ended the running stage (Windows allows only a few seconds for it).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        hangUpsArrived.fetch_add(1);
        WaitForSingleObject(loopEnded, INFINITE);
    } else {
        requestsArrived.fetch_add(1);
    }
    return TRUE;
}

}  // namespace

void OpenClosedStandardStreams() {}

void CatchInterrupts() {
    loopEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

Interrupts TakeInterrupts() {
    const int requests = requestsArrived.load();
    const int hangUps = hangUpsArrived.load();
    Interrupts taken;
    taken.requests = requests - requestsTaken;
    taken.hangUps = hangUps - hangUpsTaken;
    requestsTaken = requests;
    hangUpsTaken = hangUps;
    return taken;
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
