#include <unistd.h>

#include <atomic>
#include <csignal>

#include "platform/Console.h"

namespace platform {
namespace {

volatile sig_atomic_t arrived = 0;
sig_atomic_t taken = 0;

void OnInterrupt(int) { arrived = arrived + 1; }

}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    // A reader that went away (a pipe closed early) must not end the program
    // in the middle of a stage: the output is then lost, the update goes on.
    signal(SIGPIPE, SIG_IGN);
}

int TakeInterrupts() {
    const sig_atomic_t now = arrived;
    const int count = static_cast<int>(now - taken);
    taken = now;
    return count;
}

void InterruptsDone() {}

bool IsTerminal(Stream stream) {
    return isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

void PrepareConsole() {}

}  // namespace platform
