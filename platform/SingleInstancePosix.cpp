#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/SingleInstance.h"
#include "platform/UserFiles.h"

namespace platform {

bool ClaimOnlyInstance(RunningCopy& running, ShowRunning) {
    running = {};
    const std::string records = RecordsFolder();
    if (records.empty()) return true;
    const std::string folder = records.substr(0, records.find_last_of('/'));
    if (!MakeFolders(folder)) return true;
    const std::string path = JoinPath(folder, "qdx-update.lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (held) {
            char text[32] = {};
            const ssize_t n = pread(fd, text, sizeof text - 1, 0);
            if (n > 0) running.pid = std::strtol(text, nullptr, 10);
        }
        close(fd);
        return !held;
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
