#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/Console.h"

namespace platform {
namespace {

volatile sig_atomic_t requestsArrived = 0;
volatile sig_atomic_t hangUpsArrived = 0;
sig_atomic_t requestsTaken = 0;
sig_atomic_t hangUpsTaken = 0;

void OnInterrupt(int sig) {
    if (sig == SIGHUP)
        hangUpsArrived = hangUpsArrived + 1;
    else
        requestsArrived = requestsArrived + 1;
}

}  // namespace

void OpenClosedStandardStreams() {
    // open() takes the lowest free number, so going up from 0 fills exactly
    // the closed ones.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    // A reader that went away (a pipe closed early) must not end the program
    // in the middle of a stage: the output is then lost, the update goes on.
    signal(SIGPIPE, SIG_IGN);
}

Interrupts TakeInterrupts() {
    const sig_atomic_t requests = requestsArrived;
    const sig_atomic_t hangUps = hangUpsArrived;
    Interrupts taken;
    taken.requests = static_cast<int>(requests - requestsTaken);
    taken.hangUps = static_cast<int>(hangUps - hangUpsTaken);
    requestsTaken = requests;
    hangUpsTaken = hangUps;
    return taken;
}

void InterruptsDone() {}

bool IsTerminal(Stream stream) {
    return isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) != 0;
}

void PrepareConsole() {}

}  // namespace platform
