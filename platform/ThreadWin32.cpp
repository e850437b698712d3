/*
 * Starts Win32 threads the same way: a heap block carries entry, context and argument to Run,
 * which frees it and returns the entry's result as the thread's exit code. The thread handle is
 * closed at once.
 */
#include <windows.h>

#include <new>

#include "platform/Thread.h"

namespace platform {
namespace {

struct Start {
    WorkerEntry entry;
    void* context;
    int32_t argument;
};

DWORD WINAPI Run(LPVOID raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    return static_cast<DWORD>(start.entry(start.context, start.argument));
}

}  // namespace

bool StartThread(WorkerEntry entry, void* context, int32_t argument) {
    auto* start = new (std::nothrow) Start{entry, context, argument};
    if (start == nullptr) return false;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Run, start, 0, &id);
    // Once CreateThread succeeds, Run owns the block; it is deleted here only when creation fails.
    if (thread == nullptr) {
        delete start;
        return false;
    }
    CloseHandle(thread);  // nothing ever waits for a worker: the thread runs on without it
    return true;
}

void SleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace platform
