// The console program's link to its console: interruptions (Ctrl-C, SIGTERM,
// SIGHUP, a closed console window) counted for the program's loop instead of
// ending the process, and what its output streams are.
#pragma once

namespace platform {

// Descriptors 0 to 2 that the process was started without are opened on
// /dev/null (POSIX; nothing on Windows). Called first in main: otherwise the
// first files the program opens (the lock, the record) take those numbers,
// and whatever is written to standard output or error lands inside them.
void OpenClosedStandardStreams();

// From now on an interruption only counts; TakeInterrupts hands the count over.
// A closed pipe on standard output no longer ends the program either.
void CatchInterrupts();

// The interruptions since the last call, by kind.
struct Interrupts {
    int requests = 0;  // Ctrl-C, SIGTERM: someone asks the program to end
    int hangUps = 0;   // SIGHUP, a closed console, a log-off or a shutdown: the
                       // terminal is gone and may say so more than once
};
Interrupts TakeInterrupts();
// The program's loop has ended: an interruption handler that holds a closing
// console open may let it go.
void InterruptsDone();

enum class Stream { Out, Err };
bool IsTerminal(Stream stream);
// Prepares the console for UTF-8 text and colour sequences (Windows); nothing elsewhere.
void PrepareConsole();

}  // namespace platform
