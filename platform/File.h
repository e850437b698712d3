// Update files: opened by relative name against the current directory, read
// only, as an existing file, with no sharing, so another process cannot change
// a file while it is sent and a file another process holds counts as missing.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Why an update file could not be opened. A file another process holds counts
// as missing, as does one the path does not lead to.
enum class OpenFailure { None, Missing, Folder, NotRegular, Unreadable };

class InputFile {
public:
    InputFile() = default;
    ~InputFile() { Close(); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens for reading only, relative to the current directory, without
    // sharing (as every update file is opened). Fails when the file is
    // missing, held by another process, not a regular file or cannot be read;
    // on Windows also when its full path does not fit in 260 characters.
    // Never waits: a FIFO or a device is refused without being read.
    bool Open(const std::wstring& name);
    // Why the last Open failed (None after one that succeeded), and for
    // Unreadable the system's text for the error ("Permission denied").
    OpenFailure failure() const { return failure_; }
    const std::wstring& failureText() const { return failureText_; }
    // Bytes read (0 at the end of the file), or -1 when the read failed.
    int32_t Read(void* buffer, uint32_t count);
    // The file's length; false when it cannot be taken.
    bool Length(uint64_t& length);
    void Close();
    bool isOpen() const { return handle_ != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
    OpenFailure failure_ = OpenFailure::None;
    std::wstring failureText_;
};

inline constexpr size_t kMaxPath = 260;

// An ANSI file name to wide text with this thread's code page.
std::wstring AnsiToWide(const char* ansi);

}  // namespace platform
