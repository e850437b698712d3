#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/File.h"

namespace platform {
namespace {

// strerror_r comes in two kinds: the GNU one returns the text, the XSI one
// fills the buffer.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }
[[maybe_unused]] const char* ErrorTextOf(int, const char* buffer) { return buffer; }

std::wstring ErrorText(int error) {
    char buffer[256] = {};
    return AnsiToWide(ErrorTextOf(strerror_r(error, buffer, sizeof buffer), buffer));
}

OpenFailure FailureOf(int error) {
    // Nothing by that name (a link that leads nowhere included).
    return error == ENOENT || error == ENOTDIR ? OpenFailure::Missing : OpenFailure::Unreadable;
}

OpenFailure FailureOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return OpenFailure::Folder;
    return S_ISREG(st.st_mode) ? OpenFailure::None : OpenFailure::NotRegular;
}

}  // namespace

// No limit on the path's length here: the name is opened relative to the
// current directory, however deep that lies.
bool InputFile::Open(const std::wstring& name) {
    Close();
    failure_ = OpenFailure::None;
    failureText_.clear();
    const auto refuse = [this](OpenFailure failure, int error) {
        failure_ = failure;
        if (failure == OpenFailure::Unreadable) failureText_ = ErrorText(error);
        return false;
    };
    // Wide name to the locale's multibyte text; one the locale cannot spell
    // names no file here.
    std::vector<char> narrow(name.size() * MB_LEN_MAX + 1);
    if (std::wcstombs(narrow.data(), name.c_str(), narrow.size()) == static_cast<size_t>(-1) ||
        narrow[0] == '\0')
        return refuse(OpenFailure::Missing, 0);
    const char* path = narrow.data();

    // Looked at before it is opened: opening a FIFO or a device may wait or
    // act on it.
    struct stat st;
    if (stat(path, &st) != 0) return refuse(FailureOf(errno), errno);
    if (FailureOf(st) != OpenFailure::None) return refuse(FailureOf(st), 0);

    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(FailureOf(errno), errno);
    // What was opened is looked at again: the name may lead elsewhere by now.
    // No sharing: a file another process holds (or this one, twice) cannot be
    // opened, and counts as missing.
    OpenFailure failure = OpenFailure::None;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
        failure = OpenFailure::Unreadable;
    } else if (FailureOf(st) != OpenFailure::None) {
        failure = FailureOf(st);
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        failure = error == EWOULDBLOCK ? OpenFailure::Missing : OpenFailure::Unreadable;
    }
    if (failure != OpenFailure::None) {
        close(fd);
        return refuse(failure, error);
    }
    handle_ = fd;
    return true;
}

int32_t InputFile::Read(void* buffer, uint32_t count) {
    if (!isOpen()) return -1;
    for (;;) {
        const ssize_t n = read(static_cast<int>(handle_), buffer, count);
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno != EINTR) return -1;
    }
}

bool InputFile::Length(uint64_t& length) {
    struct stat st;
    if (!isOpen() || fstat(static_cast<int>(handle_), &st) != 0) return false;
    length = static_cast<uint64_t>(st.st_size);
    return true;
}

void InputFile::Close() {
    if (isOpen()) close(static_cast<int>(handle_));  // also releases the lock
    handle_ = kNone;
}

std::wstring AnsiToWide(const char* ansi) {
    std::vector<wchar_t> wide(std::char_traits<char>::length(ansi) + 1);
    const size_t n = std::mbstowcs(wide.data(), ansi, wide.size());
    if (n == static_cast<size_t>(-1)) {
        std::wstring bytes;  // not valid in the locale: byte for byte
        for (const char* p = ansi; *p != '\0'; ++p) bytes.push_back(static_cast<unsigned char>(*p));
        return bytes;
    }
    return std::wstring(wide.data(), n);
}

}  // namespace platform
