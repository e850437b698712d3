/*
 * Opens, reads and measures update files through Win32 handles, keeping the HANDLE in the intptr_t
 * field with -1 meaning none. Open first widens the name to a full path of fewer than 260
 * characters, then opens it read-only with share mode 0, and sorts any failure into Missing,
 * Folder, NotRegular or Unreadable. Only Unreadable carries the system's text, taken from
 * ErrorText. Read, Length and Close act on an open handle only, and AnsiToWide converts with the
 * thread's code page.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/File.h"

namespace platform {
namespace {

// The system's text for an error, without its closing period and line end.
std::wstring ErrorText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    // The system text ends with a period and a line end, and any trailing run of those is trimmed:
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    // An error the system has no text for is still named by its number, as "error " and the
    // decimal value.
    if (message.empty()) message = L"error " + std::to_wstring(error);
    return message;
}

}  // namespace

bool InputFile::Open(const std::wstring& name) {
    Close();
    failure_ = OpenFailure::None;
    failureText_.clear();
    wchar_t full[kMaxPath];
    const DWORD n = GetFullPathNameW(name.c_str(), kMaxPath, full, nullptr);
    // The result is the length without the null when the path fits, or the size needed with the
    // null when it does not, so a 259-character path gives 259 and passes while a 260-character
    // one needs 261 and fails.
    if (n == 0 || n >= kMaxPath) {  // a full path over 260 characters
        failure_ = OpenFailure::Missing;
        return false;
    }
    // Share mode 0 keeps every other handle off the file while it is open, and makes this call
    // fail with a sharing violation when any handle is already open on it.
    HANDLE h =
        CreateFileW(full, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // CreateFileW fails on a folder, so the attributes are read to tell a folder apart from
        // the error code's reading.
        const DWORD attributes = GetFileAttributesW(full);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            failure_ = OpenFailure::Folder;
        } else if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_SHARING_VIOLATION) {  // held by another process: missing
            failure_ = OpenFailure::Missing;
        } else {
            failure_ = OpenFailure::Unreadable;
            failureText_ = ErrorText(error);
        }
        return false;
    }
    // A pipe, console or device opens like a file, so the handle type is checked after opening.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        failure_ = OpenFailure::NotRegular;
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

int32_t InputFile::Read(void* buffer, uint32_t count) {
    DWORD read = 0;
    if (!isOpen() || !ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, count, &read, nullptr))
        return -1;
    return static_cast<int32_t>(read);
}

bool InputFile::Length(uint64_t& length) {
    LARGE_INTEGER size;
    if (!isOpen() || !GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return false;
    length = static_cast<uint64_t>(size.QuadPart);
    return true;
}

void InputFile::Close() {
    if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

std::wstring AnsiToWide(const char* ansi) {
    const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, ansi, -1, nullptr, 0);
    // The count includes the closing null; a text that cannot be converted yields an empty name.
    if (n <= 0) return std::wstring();
    std::vector<wchar_t> wide(static_cast<size_t>(n));
    MultiByteToWideChar(CP_THREAD_ACP, 0, ansi, -1, wide.data(), n);
    return std::wstring(wide.data());
}

}  // namespace platform
