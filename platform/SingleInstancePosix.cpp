#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SingleInstance.h"

namespace platform {
namespace {

// The user's home folder as the password database has it. HOME and
// XDG_STATE_HOME may differ between two copies of one user (a script, sudo, a
// desktop launcher); the lock must not.
std::string HomeFolder(std::string& failure) {
    errno = 0;
    const struct passwd* entry = getpwuid(getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
        return entry->pw_dir;
    failure = "(user " + std::to_string(static_cast<unsigned long>(getuid())) +
              " has no home folder in the password database" +
              (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) + ")";
    return {};
}

// Creates `folder` below `home` and every missing folder between, for the
// user alone. False with the folder that could not be made and why.
bool MakeLockFolder(const std::string& home, const std::string& folder, const std::string& lock,
                    std::string& failure) {
    for (size_t slash = home.size(); slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string part = folder.substr(0, slash);
        int error = 0;
        if (mkdir(part.c_str(), 0700) != 0) {
            error = errno;
            struct stat st {};
            if (error == EEXIST)
                error = stat(part.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        }
        if (error != 0) {
            failure =
                lock + " (the folder " + part + " cannot be created: " + std::strerror(error) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ClaimOnlyInstance(RunningCopy& running, ShowRunning) {
    running = {};
    std::string home = HomeFolder(running.failure);
    if (home.empty()) return false;
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string folder = (home == "/" ? std::string() : home) + "/.local/state/qdx-update";
    const std::string path = folder + "/qdx-update.lock";
    if (!MakeLockFolder(home, folder, path, running.failure)) return false;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        running.failure = path + " (" + std::strerror(errno) + ")";
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = pread(fd, text, sizeof text - 1, 0);
            if (n > 0) running.pid = std::strtol(text, nullptr, 10);
        } else {
            running.failure = path + " (" + std::strerror(error) + ")";
        }
        close(fd);
        return false;
    }
    // The lock lasts as long as the process: the descriptor stays open on
    // purpose, and the system releases it at any end, a crash or a kill too.
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) == 0) {
        const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
        (void)written;  // the pid is a courtesy for the second copy's message
    }
    return true;
}

}  // namespace platform
