// Files of the user's own: the records folder, files written line by line,
// folder listings. Paths are UTF-8 text on every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The records folder: the one QDX_RECORDS names when it is set (a folder that
// every station of a line and every user shares), else the user's own:
// %LOCALAPPDATA%\QDX-Update\records on Windows,
// ${XDG_STATE_HOME:-$HOME/.local/state}/qdx-update/records elsewhere. Empty
// when none is known. Nothing is created.
inline constexpr const char* kRecordsVariable = "QDX_RECORDS";
std::string RecordsFolder();
// QDX_RECORDS names the records folder: it may be shared between stations.
bool RecordsFolderShared();
// The user's own records folder, whatever QDX_RECORDS says: where a record
// goes when the shared folder cannot take it.
std::string UserRecordsFolder();

// QDX_TRAFFIC asks every program to record the device traffic of its
// updates: "full" (or "1") with the data, "sha256" with the data's digest;
// unset, empty or anything else: not asked.
inline constexpr const char* kTrafficVariable = "QDX_TRAFFIC";
std::string TrafficVariable();

// A regular file is at the path.
bool IsFile(const std::string& path);

// The process's current directory.
std::string CurrentFolder();

// Creates the folder and every missing parent; true when it exists afterwards.
bool MakeFolders(const std::string& path);

// Every regular file's name in a folder (not its path), in no order.
std::vector<std::string> ListFiles(const std::string& folder);

// At most `limit` bytes of a file; false when it cannot be read.
bool ReadFileText(const std::string& path, std::string& text, size_t limit);

// A small file of the tool's own, read whole. Read: `text` holds all of it.
// Missing: nothing is at the path. NotRead: something is there that cannot be
// taken for the file; `reason` says what ("is a folder", "is a symbolic link",
// "is not a regular file", "is larger than 8192 bytes", "cannot be read: ...").
// A final symbolic link is not followed, and a FIFO never blocks the read.
enum class WholeFile { Read, Missing, NotRead };
WholeFile ReadWholeFile(const std::string& path, size_t limit, std::string& text,
                        std::string& reason);

// Writes `text` as a new file whole beside `path` (one flush), puts it in
// `path`'s place and makes the new name reach the disk. Anything but a file
// at `path` (a folder, a link) is left alone and the write fails; `reason`
// then says why.
bool ReplaceFileWhole(const std::string& path, const std::string& text, std::string& reason);

// Renames the file `from` to `to`, replacing a file there; anything but a
// file at either name is left alone and the rename fails, `reason` saying why.
bool RenameFileOver(const std::string& from, const std::string& to, std::string& reason);

// How the tool's own text files end their lines: CRLF on Windows, so that
// every editor there shows them as lines.
#if defined(_WIN32)
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

// Puts a file in the place of another (replacing it) in one step, and makes
// the change reach the disk; false when it could not be done.
bool RenameOver(const std::string& from, const std::string& to);

// Removes a file; true when it is gone afterwards.
bool RemoveFile(const std::string& path);

// Joins a folder and a name with the platform's separator.
std::string JoinPath(const std::string& folder, const std::string& name);

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime LocalNow();
// A steady clock in milliseconds, for durations.
int64_t MonotonicMs();

// Appends `text` (whole lines) to the file at `path`, created when missing
// with `header` first, in one write under an exclusive lock on the file: two
// programs appending at once never interleave their lines, and the header is
// written once. The text reaches the disk before the lock is let go. False
// when it could not be appended; `reason` then says why.
bool AppendLocked(const std::string& path, const std::string& header, const std::string& text,
                  std::string& reason);

// A new file written in whole lines: each Append reaches the disk before it
// returns, so a crash or power loss keeps every line appended so far.
class LineFile {
public:
    LineFile() = default;
    ~LineFile() { Close(); }
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Fails when the file exists already or cannot be created.
    bool Create(const std::string& path);
    // Writes the text as it is (the caller gives the line ends) and, with
    // `toDisk`, waits until it is on the disk; false on a write error, after
    // which the file takes nothing more.
    bool Append(const std::string& text, bool toDisk = true);
    void Close();
    bool isOpen() const { return handle_ != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
};

}  // namespace platform
