/*
 * Answers the questions of System.h from Linux sources: /proc/self/exe, uname, the password
 * database, the local time and the dynamic loader. Each gives an empty text when the system does
 * not tell, except UserName, which falls back to the numeric user id.
 */
#include <dlfcn.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include "platform/System.h"

namespace platform {

std::string ProgramPath() {
    char path[PATH_MAX];
    // readlink writes no closing null, so the text is built from the byte count it returns.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string SystemVersion() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    return std::string(u.sysname) + " " + u.release + " " + u.version;
}

std::string ComputerName() {
    struct utsname u {};
    return uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

std::string UserName() {
    const struct passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name)
                                                         : std::to_string(geteuid());
}

int UtcOffsetMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC: 3600 gives 60.
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

std::string FileVersion(const std::string&) { return {}; }

}  // namespace platform
