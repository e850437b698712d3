// The console program's command line: its commands and options, the usage,
// the --help text and the exit codes that text lists.
#pragma once

#include <string>
#include <vector>

#include "ui/ExitCode.h"

namespace ui::console {

enum class Command { Update, Info, Restart, Check, Watch, Report, Help, Version };

struct Options {
    Command command = Command::Help;
    bool json = false;
    bool repeat = false;
    int waitSeconds = 10;
    std::string folder;   // empty: the current folder
    std::string records;  // --records: the records folder (empty: QDX_RECORDS or the user's)
    // update: the serial number the device must tell (hexadecimal, as the
    // device shows it); -1: any.
    int64_t expectSerial = -1;
    int stopAfter = 0;   // update --repeat: stop after this many devices in a row not OK (0: never)
    bool again = false;  // update --repeat: update a device already updated OK in this run
    bool scan = false;   // update --repeat: each device's label is read from standard input
    int awayLimitSeconds = 0;  // update: end an update whose device stays away this long (0: never)
    // update: the device traffic beside the record (Unset: as QDX_TRAFFIC says).
    enum class Traffic { Unset, Full, Digest };
    Traffic recordTraffic = Traffic::Unset;
    std::string reportFolder;  // report: the folder of the station logs (empty: the records folder)
};

// Reads the arguments after the program's name. False: `error` says what is
// wrong, and options.json tells whether any argument is --json (a script that
// asked for JSON gets its end event for a usage error too).
bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& error);

// The --help text, with the commands, options and exit codes.
std::string HelpText(const char* version);
inline constexpr const char* kUsage =
    "usage: qdx-update-cli [--json] [--wait SECONDS] [--folder DIR] [--records DIR] "
    "[--record-traffic[=full|=sha256]] "
    "update [--expect-serial SN] [--away-limit SECONDS] [--repeat [--stop-after N] [--again] "
    "[--scan]] | info | restart | check | "
    "watch | report [FOLDER]\n"
    "       qdx-update-cli --help | -h | --version\n";

}  // namespace ui::console
