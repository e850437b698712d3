/*
 * Starts detached POSIX threads. StartThread puts the entry, context and argument in a heap block,
 * and Run, on the new thread, copies them out, frees the block and calls the entry; the entry's
 * result is dropped.
 */
#include <pthread.h>
#include <time.h>

#include <new>

#include "platform/Thread.h"

namespace platform {
namespace {

struct Start {
    WorkerEntry entry;
    void* context;
    int32_t argument;
};

void* Run(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    start.entry(start.context, start.argument);
    return nullptr;
}

}  // namespace

bool StartThread(WorkerEntry entry, void* context, int32_t argument) {
    auto* start = new (std::nothrow) Start{entry, context, argument};
    if (start == nullptr) return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Run, start) != 0) {
        delete start;
        return false;
    }
    pthread_detach(thread);  // nothing ever waits for a worker
    return true;
}

void SleepMs(uint32_t ms) {
    // nanosleep writes the time still left back into ts, so after a signal the loop sleeps only
    // the rest.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace platform
