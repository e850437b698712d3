/*
 * Reads the console program's arguments into Options and builds its help text. Parse walks the
 * arguments once, left to right, filling the options in place. Options may stand before or after
 * the single command word, and those that take a value consume the next argument. Help and version
 * end the walk at once. Any other reading must pass the checks after the loop, which tie the
 * update-only options to their command. ParseArguments wraps Parse for a reading that fails.
 */
#include "ui/console/Arguments.h"

#include <cstdlib>

namespace ui::console {
namespace {

// One day in seconds (86400), the top of both --wait and --away-limit.
constexpr int kMaxWaitSeconds = 24 * 60 * 60;

// On false, `options` may already hold the values read before the failing argument, and `error`
// names that argument.
bool Parse(const std::vector<std::string>& arguments, Options& options, std::string& error) {
    bool haveCommand = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // Advances i past the value it returns, so the loop never reads that value again as an
        // argument; at the end of the list it sets the error instead, e.g. "--folder needs a
        // folder".
        auto value = [&](const char* what) -> const std::string* {
            if (i + 1 >= arguments.size()) {
                error = a + " needs " + what;
                return nullptr;
            }
            return &arguments[++i];
        };
        // A whole number from `low` to `high` after the option; `says` the
        // form it takes, for the error.
        auto whole = [&](const char* what, long low, long high, const std::string& says, int& out) {
            const std::string* text = value(what);
            if (text == nullptr) return false;
            char* end = nullptr;
            const long n = std::strtol(text->c_str(), &end, 10);
            // strtol leaves end at the start of an empty string, so *end is '\0' there and the
            // empty check is needed; trailing characters fail *end, and out-of-range values,
            // including ones strtol clamps to LONG_MAX, fail the bounds. Example: "--wait 0" gives
            // "--wait takes whole seconds from 1 to 86400, not '0'".
            if (text->empty() || *end != '\0' || n < low || n > high) {
                error = a + " takes " + says + ", not '" + *text + "'";
                return false;
            }
            // The bounds, at most 1000000, keep the cast to int exact.
            out = static_cast<int>(n);
            return true;
        };
        // Help and version win at once, before the command checks below: "update --repeat --help"
        // is Help, but an unknown argument before --help still fails first.
        if (a == "--help" || a == "-h") {
            options.command = Command::Help;
            return true;
        }
        if (a == "--version") {
            options.command = Command::Version;
            return true;
        }
        // Repeated flags are harmless; of several --record-traffic forms the last one counts.
        if (a == "--json") {
            options.json = true;
        } else if (a == "--repeat") {
            options.repeat = true;
        } else if (a == "--record-traffic" || a == "--record-traffic=full") {
            options.recordTraffic = Options::Traffic::Full;
        } else if (a == "--record-traffic=sha256") {
            options.recordTraffic = Options::Traffic::Digest;
        } else if (a == "--wait") {
            if (!whole("a number of seconds", 1, kMaxWaitSeconds,
                       "whole seconds from 1 to " + std::to_string(kMaxWaitSeconds),
                       options.waitSeconds))
                return false;
        } else if (a == "--folder") {
            // An empty value is accepted here; empty stands for the current folder.
            const std::string* folder = value("a folder");
            if (folder == nullptr) return false;
            options.folder = *folder;
        } else if (a == "--records") {
            const std::string* folder = value("a folder");
            if (folder == nullptr) return false;
            // Unlike --folder, an empty value is refused, because empty is the default that falls
            // back to QDX_RECORDS or the user's folder.
            if (folder->empty()) {
                error = "--records needs a folder";
                return false;
            }
            options.records = *folder;
        } else if (a == "--expect-serial") {
            const std::string* serial = value("a serial number");
            if (serial == nullptr) return false;
            char* end = nullptr;
            // Base 16 reads "1A2B" as 6699. strtoull would turn a leading minus into a huge
            // wrapped value, hence the front check; the bound keeps the number to 32 bits, so the
            // stored value is never negative and -1 still means any device.
            const unsigned long long n = std::strtoull(serial->c_str(), &end, 16);
            if (serial->empty() || *end != '\0' || serial->front() == '-' || n > 0xFFFFFFFFull) {
                error =
                    "--expect-serial takes the serial number as the device shows it "
                    "(hexadecimal, as 1A2B), not '" +
                    *serial + "'";
                return false;
            }
            options.expectSerial = static_cast<int64_t>(n);
        } else if (a == "--stop-after") {
            // The range starts at 1, so the default 0 stays the only value meaning never.
            if (!whole("a number of devices", 1, 1000000, "a number of devices from 1",
                       options.stopAfter))
                return false;
        } else if (a == "--away-limit") {
            if (!whole("a number of seconds", 1, kMaxWaitSeconds,
                       "whole seconds from 1 to " + std::to_string(kMaxWaitSeconds),
                       options.awayLimitSeconds))
                return false;
        } else if (a == "--again") {
            options.again = true;
        } else if (a == "--scan") {
            options.scan = true;
        } else if (!haveCommand && (a == "update" || a == "info" || a == "restart" ||
                                    a == "check" || a == "watch" || a == "report")) {
            haveCommand = true;
            // Watch, the last arm, is reached only by "watch", given the word check above.
            options.command = a == "update"    ? Command::Update
                              : a == "info"    ? Command::Info
                              : a == "restart" ? Command::Restart
                              : a == "check"   ? Command::Check
                              : a == "report"  ? Command::Report
                                               : Command::Watch;
        } else if (haveCommand && options.command == Command::Report &&
                   options.reportFolder.empty() && !a.empty() && a[0] != '-') {
            // The one positional argument of report, taken only while none is set and only if it
            // is non-empty and does not begin with '-': "report logs x" fails on x, and "report
            // update" takes update as the folder, since a second command word is not read as one.
            options.reportFolder = a;
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    // The checks run in this order, so the first broken rule is the one reported.
    if (!haveCommand) {
        error = "no command given";
        return false;
    }
    if (options.repeat && options.command != Command::Update) {
        error = "--repeat goes with update only";
        return false;
    }
    // Refused with update --repeat as well as with every other command.
    if (options.expectSerial >= 0 && (options.command != Command::Update || options.repeat)) {
        error = "--expect-serial goes with a single update only";
        return false;
    }
    // Unlike --expect-serial, this is allowed with --repeat too; whole() keeps an explicit value
    // at 1 or more, so 0 means unset.
    if (options.awayLimitSeconds > 0 && options.command != Command::Update) {
        error = "--away-limit goes with update only";
        return false;
    }
    // These three need --repeat, which in turn needs update, so they are update-only as well.
    if ((options.stopAfter > 0 || options.again || options.scan) && !options.repeat) {
        error = "--stop-after, --again and --scan go with update --repeat only";
        return false;
    }
    return true;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& error) {
    // A script that asked for JSON reads its end from standard output, also
    // when the reading stopped before its --json.
    if (Parse(arguments, options, error)) return true;
    // Scans every argument, also those after the one that failed; options.json stays true if Parse
    // had already set it.
    for (const std::string& a : arguments) options.json = options.json || a == "--json";
    return false;
}

// Only this text and kUsage in the header describe the options to users, so an option added to
// Parse belongs here as well.
std::string HelpText(const char* version) {
    return std::string("QDX-Update ") + version +
           " (console): brings QDX devices up to date over USB from a script.\n"
           "\n"
           "Commands:\n"
           "  update      one update with the four update files of the folder\n"
           "  update --repeat\n"
           "              a line of devices: updates the device present, waits for it to go\n"
           "              away and for one with another serial number, and so on until Ctrl-C;\n"
           "              each device ends with a summary line, the end with a table of all\n"
           "  info        the device's versions (the QDX Info report)\n"
           "  restart     restarts the device\n"
           "  check       checks the four update files as the update does; no device needed\n"
           "  watch       prints the link status, version and serial number on every change,\n"
           "              until Ctrl-C\n"
           "  report [FOLDER]\n"
           "              the yield of the station logs in FOLDER (default: the records folder):\n"
           "              per day, station and firmware version\n"
           "\n"
           "Options:\n"
           "  --folder DIR     the update files are read from DIR (default: the current folder)\n"
           "  --records DIR    records, station logs and kept parameters go to DIR (default:\n"
           "                   $QDX_RECORDS, else the user's records folder); one folder may "
           "serve\n"
           "                   every station of a line\n"
           "  --expect-serial SN\n"
           "                   update only the device whose serial number is SN (as the device\n"
           "                   shows it); another is refused before anything is written (exit 8)\n"
           "  --stop-after N   update --repeat: the line stops after N devices in a row that did\n"
           "                   not end OK\n"
           "  --again          update --repeat: a device already updated OK in this run is\n"
           "                   updated again (else it is reported and left alone)\n"
           "  --scan           update --repeat: each device's label (its serial number) is read\n"
           "                   from standard input, one line each (a barcode scanner types it);\n"
           "                   a device whose number differs is not touched\n"
           "  --away-limit SECONDS\n"
           "                   update: an update whose device stays away this long ends, saying\n"
           "                   what the device is left as (exit 9); while it waits, a line every\n"
           "                   30 s on standard error\n"
           "  --record-traffic[=full|=sha256]\n"
           "                   update: every device call goes to a file beside the record\n"
           "                   (.traffic), page, block and JTAG data in full or as their\n"
           "                   SHA-256 (also $QDX_TRAFFIC=full or sha256, for every program)\n"
           "  --wait SECONDS   how long update, info and restart wait for a device (default 10;\n"
           "                   update --repeat waits without limit)\n"
           "  --json           one JSON object per line on standard output (README.md)\n"
           "  -h, --help       this text\n"
           "  --version        the version\n"
           "\n"
           "Every log line goes to standard output as the window logs it; coloured only on a\n"
           "terminal and never when NO_COLOR is set. On a terminal, standard error shows the\n"
           "current file and the stage's progress on one line.\n"
           "\n"
           "Ctrl-C, SIGTERM or a closed console never cut a running stage: the tool ends after\n"
           "it and says what the device is left as. A second Ctrl-C quits at once; a hang-up\n"
           "(the terminal or console closed), however often it comes, never does.\n"
           "\n"
           "Exit codes:\n"
           "  0  the update ended \"QDX-Update OK\" (info, restart, check, watch: succeeded;\n"
           "     update --repeat: every device was OK)\n"
           "  1  the update ended \"QDX-Update ERROR\" (or the restart was refused)\n"
           "  2  usage\n"
           "  3  interrupted\n"
           "  4  the device library could not be loaded\n"
           "  5  no device answered within --wait\n"
           "  6  an update file is missing or bad (found before any device call)\n"
           "  7  another copy of QDX-Update runs (a window, a terminal or a console\n"
           "     program): only one may use the device; or the lock that tells cannot\n"
           "     be made (standard error names it and why)\n"
           "  8  update --expect-serial: another device answers (nothing was written)\n"
           "  9  update --away-limit: the device stayed away that long\n"
           "\n"
           "The device library is loaded from the program's own folder, as the window tools\n"
           "load it, and every update leaves its record in their records folder.\n"
           "\n";
}

}  // namespace ui::console
