// The console program's command line: its commands and options, the usage,
// the --help text and the exit codes that text lists.
#pragma once

#include <string>
#include <vector>

namespace ui::console {

// The program's exit codes (README and --help list them).
enum ExitCode : int {
    kExitOk = 0,           // "QDX-Update OK", or info, restart, check, watch succeeded
    kExitUpdateError = 1,  // "QDX-Update ERROR" (with --repeat: not every device was OK)
    kExitUsage = 2,
    kExitInterrupted = 3,  // Ctrl-C, SIGTERM or a closed console, after the running stage
    kExitNoLibrary = 4,
    kExitNoDevice = 5,     // no device answered within --wait
    kExitBadFile = 6,      // an update file is missing or bad; no device call was made
    kExitAlreadyRuns = 7,  // another copy of the tool uses the device, or the lock cannot be
                           // made; no device call was made
};

enum class Command { Update, Info, Restart, Check, Watch, Help, Version };

struct Options {
    Command command = Command::Help;
    bool json = false;
    bool repeat = false;
    int waitSeconds = 10;
    std::string folder;  // empty: the current folder
};

// Reads the arguments after the program's name. False: `error` says what is
// wrong, and options.json tells whether any argument is --json (a script that
// asked for JSON gets its end event for a usage error too).
bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& error);

// The --help text, with the commands, options and exit codes.
std::string HelpText(const char* version);
inline constexpr const char* kUsage =
    "usage: qdx-update-cli [--json] [--wait SECONDS] [--folder DIR] "
    "update [--repeat] | info | restart | check | watch\n"
    "       qdx-update-cli --help | -h | --version\n";

}  // namespace ui::console
