// The console program's link to its console: interruptions (Ctrl-C, SIGTERM,
// SIGHUP, a closed console window) counted for the program's loop instead of
// ending the process, and what its output streams are.
#pragma once

namespace platform {

// From now on an interruption only counts; TakeInterrupts hands the count over.
// A closed pipe on standard output no longer ends the program either.
void CatchInterrupts();
// The interruptions since the last call.
int TakeInterrupts();
// The program's loop has ended: an interruption handler that holds a closing
// console open may let it go.
void InterruptsDone();

enum class Stream { Out, Err };
bool IsTerminal(Stream stream);
// Prepares the console for UTF-8 text and colour sequences (Windows); nothing elsewhere.
void PrepareConsole();

}  // namespace platform
