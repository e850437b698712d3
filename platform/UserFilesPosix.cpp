/*
 * Implements the user-file helpers with POSIX calls; paths are passed as UTF-8 bytes unchanged and
 * joined with '/'. A whole-file replacement writes a ".new" sibling, syncs its data, renames it
 * over the target and then syncs the folder, so the new name survives a crash. NotAFile checks a
 * path with lstat, so folders, links and special files are refused before ReplaceFileWhole or
 * RenameFileOver change anything. LineFile keeps its descriptor in the header's intptr_t field.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/UserFiles.h"

namespace platform {

// A set, non-empty QDX_RECORDS is returned as it is, without checking that it names a folder;
// unset or empty falls back to the user's folder.
std::string RecordsFolder() {
    const char* shared = std::getenv(kRecordsVariable);
    if (shared != nullptr && shared[0] != '\0') return shared;
    return UserRecordsFolder();
}

bool RecordsFolderShared() {
    const char* shared = std::getenv(kRecordsVariable);
    return shared != nullptr && shared[0] != '\0';
}

std::string TrafficVariable() {
    const char* value = std::getenv(kTrafficVariable);
    return value != nullptr ? value : "";
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string UserRecordsFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME counts only when it is absolute; otherwise HOME must be absolute, e.g.
    // HOME=/home/u gives /home/u/.local/state/qdx-update/records. A relative or missing HOME gives
    // empty text.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/qdx-update/records";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    return std::string(home) + "/.local/state/qdx-update/records";
}

std::string CurrentFolder() {
    char cwd[PATH_MAX];
    // getcwd fails when the path does not fit in PATH_MAX bytes, and the result is then empty.
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    // Creates each prefix in turn. The search starts at 1 so a leading '/' does not yield an empty
    // first part: "/a/b" tries "/a", then "/a/b" once slash is npos and substr takes the whole
    // path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what a file in the way gives, so this final stat decides whether a folder is
    // really there.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        const std::string name = entry->d_name;
        // stat follows links, so a link to a regular file is listed, while "." and ".." fail
        // S_ISREG.
        if (stat(JoinPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool ReadFileText(const std::string& path, std::string& text, size_t limit) {
    text.clear();
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; an empty FIFO then reads EAGAIN,
    // which ends the loop.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    char buffer[16384];
    // Whole buffers are read while under the limit, so the text can overshoot by one chunk: limit
    // 20000 reads 16384, then 32768 bytes, trimmed to 20000 below. A read error ends the loop, and
    // what was read is still returned as true.
    while (text.size() < limit) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (text.size() > limit) text.resize(limit);
    return true;
}

namespace {

std::string CannotBeRead(int error) {
    return std::string("cannot be read: ") + std::strerror(error);
}

// What is at a path, without following a final link; empty when it is a file
// or nothing (`exists` tells which).
std::string NotAFile(const std::string& path, bool& exists) {
    struct stat st;
    exists = lstat(path.c_str(), &st) == 0;
    // A missing file, or a parent that is missing or not a folder, counts as nothing there; other
    // failures become a reason.
    if (!exists) return errno == ENOENT || errno == ENOTDIR ? std::string() : CannotBeRead(errno);
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    return "is not a regular file";
}

// Fsyncs the folder holding the path so a rename in it reaches the disk: "/x/y" syncs "/x/", a
// bare name syncs ".". Failures are ignored.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

WholeFile ReadWholeFile(const std::string& path, size_t limit, std::string& text,
                        std::string& reason) {
    text.clear();
    reason.clear();
    // O_NOFOLLOW makes a final symbolic link fail with ELOOP; O_NONBLOCK lets a FIFO open without
    // a writer, and fstat then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // Nothing there, or a file where a folder of the path should be.
        if (errno == ENOENT || errno == ENOTDIR) return WholeFile::Missing;
        reason = errno == ELOOP ? "is a symbolic link" : CannotBeRead(errno);
        return WholeFile::NotRead;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        reason = CannotBeRead(errno);
    } else if (S_ISDIR(st.st_mode)) {
        reason = "is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        reason = "is not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > limit) {
        reason = "is larger than " + std::to_string(limit) + " bytes";
    }
    char buffer[4096];
    while (reason.empty()) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) reason = CannotBeRead(errno);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // It grew while it was read.
        if (text.size() > limit) reason = "is larger than " + std::to_string(limit) + " bytes";
    }
    close(fd);
    if (reason.empty()) return WholeFile::Read;
    // Every failure leaves text empty, so a caller never sees part of a file.
    text.clear();
    return WholeFile::NotRead;
}

bool ReplaceFileWhole(const std::string& path, const std::string& text, std::string& reason) {
    bool exists = false;
    // A missing target is allowed; a folder, link or special file at path stops the write before
    // the .new file is made.
    reason = NotAFile(path, exists);
    if (!reason.empty()) return false;
    const std::string partial = path + ".new";
    // A leftover .new from an earlier try is removed first so O_EXCL below can create it afresh;
    // O_NOFOLLOW refuses a link put there in between.
    if (unlink(partial.c_str()) != 0 && errno != ENOENT) {
        reason = partial + " cannot be removed: " + std::strerror(errno);
        return false;
    }
    const int fd = open(partial.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size() && reason.empty()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write returning 0 makes no progress, so it is reported as ENOSPC to end the loop.
        if (n <= 0)
            reason = std::string("cannot be written: ") + std::strerror(n < 0 ? errno : ENOSPC);
        if (n > 0) done += static_cast<size_t>(n);
    }
    // The data is synced before the rename, so the name never points at content that is not yet on
    // the disk.
    if (reason.empty() && fdatasync(fd) != 0)
        reason = std::string("cannot be written: ") + std::strerror(errno);
    if (close(fd) != 0 && reason.empty())
        reason = std::string("cannot be written: ") + std::strerror(errno);
    if (reason.empty() && rename(partial.c_str(), path.c_str()) != 0)
        reason = std::string("cannot be written: ") + std::strerror(errno);
    // On any failure the .new file is removed and whatever was at path stays as it was.
    if (!reason.empty()) {
        unlink(partial.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

bool RenameFileOver(const std::string& from, const std::string& to, std::string& reason) {
    bool exists = false;
    reason = NotAFile(from, exists);
    // `from` must be an existing regular file; `to` may be missing or a regular file.
    if (reason.empty() && !exists) reason = "is gone";
    if (!reason.empty()) {
        reason = from + " " + reason;
        return false;
    }
    reason = NotAFile(to, exists);
    if (!reason.empty()) {
        reason = to + " " + reason;
        return false;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        reason = std::string("cannot be renamed: ") + std::strerror(errno);
        return false;
    }
    // Syncing the folder of `to` makes the rename itself durable.
    SyncFolderOf(to);
    return true;
}

// Unlike RenameFileOver, neither name is checked first: the rename and then the folder sync of
// `to`, as in SyncFolderOf.
bool RenameOver(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    // The new name reaches the disk with the folder.
    const size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    return true;
}

// A file already gone counts as removed.
bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

LocalTime LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // struct tm counts years from 1900 and months from 0, hence the offsets.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

int64_t MonotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool AppendLocked(const std::string& path, const std::string& header, const std::string& text,
                  std::string& reason) {
    // O_APPEND puts every write at the current end, even when another process appended in between.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        reason = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    // flock waits until no other process holds the lock; an interrupted wait is retried, any other
    // error gives up.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        reason = std::string("cannot be locked: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    struct stat st {};
    // The size is read under the lock, so once one process has written to a new file, the next
    // locker sees it non-empty and writes no header.
    const bool empty = fstat(fd, &st) == 0 && st.st_size == 0;
    const std::string all = (empty ? header : std::string()) + text;
    size_t done = 0;
    while (done < all.size()) {
        const ssize_t n = write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = std::string("cannot be written: ") + std::strerror(errno);
            close(fd);  // lets the lock go
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The data is synced before close lets the lock go, so the next holder appends after lines
    // already on the disk.
    fdatasync(fd);
    close(fd);
    return true;
}

bool LineFile::Create(const std::string& path) {
    // Closing first drops a descriptor left from an earlier Create.
    Close();
    // O_EXCL makes Create fail when anything exists at path, so an earlier record is never
    // overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

bool LineFile::Append(const std::string& text, bool toDisk) {
    if (!isOpen()) return false;
    const int fd = static_cast<int>(handle_);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // After a failed or zero-length write the file is closed, so every later Append returns
        // false.
        if (n <= 0) {
            Close();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (toDisk) fdatasync(fd);
    return true;
}

void LineFile::Close() {
    if (isOpen()) close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace platform
