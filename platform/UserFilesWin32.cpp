/*
 * Implements the same helpers with wide-character Win32 calls: each UTF-8 path goes through
 * FromUtf8, each name the system gives through ToUtf8, and paths are joined with a backslash.
 * Errors become text through ErrorText, or plain error numbers in AppendLocked. Durability comes
 * from FlushFileBuffers and MOVEFILE_WRITE_THROUGH, not from folder syncs, and NotAFile takes any
 * reparse point for a symbolic link.
 */
#include <windows.h>

#include <cwchar>
#include <iterator>

#include "platform/Text.h"
#include "platform/UserFiles.h"

namespace platform {
namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // True only for an existing path whose attributes carry the directory bit.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string RecordsFolder() {
    // 32767 characters is the largest value an environment variable can hold. The call returns the
    // length without the terminator when the value fits, or the size needed when it does not, so
    // only 0 < length < size means a complete value.
    std::wstring shared(32767, L'\0');
    const DWORD length = GetEnvironmentVariableW(platform::Widen(kRecordsVariable).c_str(),
                                                 shared.data(), static_cast<DWORD>(shared.size()));
    if (length > 0 && length < shared.size()) {
        shared.resize(length);
        return ToUtf8(shared);
    }
    return UserRecordsFolder();
}

bool RecordsFolderShared() {
    // Two characters are enough: any set value gives a nonzero length, either its own or the size
    // it would need.
    wchar_t first[2];
    const DWORD length =
        GetEnvironmentVariableW(platform::Widen(kRecordsVariable).c_str(), first, 2);
    return length > 0;
}

std::string TrafficVariable() {
    // Values of 16 characters or more do not fit and come back as empty text, which the header
    // treats as not asked.
    wchar_t value[16];
    const DWORD length = GetEnvironmentVariableW(platform::Widen(kTrafficVariable).c_str(), value,
                                                 static_cast<DWORD>(std::size(value)));
    return length > 0 && length < std::size(value) ? ToUtf8(std::wstring(value, length)) : "";
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(FromUtf8(path).c_str());
    // Anything existing without the directory bit counts as a file here, whatever its other
    // attributes.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string UserRecordsFolder() {
    wchar_t local[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    // n is the length on success and the size needed when MAX_PATH is too small, so both 0 and n
    // >= MAX_PATH give empty text.
    if (n == 0 || n >= MAX_PATH) return std::string();
    return ToUtf8(local) + "\\QDX-Update\\records";
}

std::string CurrentFolder() {
    wchar_t cwd[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    // Same rule as above: a failure or a path too long for MAX_PATH gives empty text.
    return n == 0 || n >= MAX_PATH ? std::string() : ToUtf8(cwd);
}

bool MakeFolders(const std::string& path) {
    const std::wstring wide = FromUtf8(path);
    if (wide.empty()) return false;
    // The search starts at index 3 to step over a drive root: "C:\a\b" tries "C:\a", then the
    // whole path. Either slash counts as a separator.
    for (size_t sep = wide.find_first_of(L"\\/", 3);; sep = wide.find_first_of(L"\\/", sep + 1)) {
        const std::wstring part = wide.substr(0, sep);
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (sep == std::wstring::npos) break;
    }
    // ERROR_ALREADY_EXISTS also covers a file in the way, so this final check decides.
    return IsFolder(wide);
}

std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The pattern folder\* matches every entry; only those without the directory bit are kept,
    // which drops "." and "..".
    HANDLE find = FindFirstFileW(FromUtf8(JoinPath(folder, "*")).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(ToUtf8(found.cFileName));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

bool ReadFileText(const std::string& path, std::string& text, size_t limit) {
    text.clear();
    // Sharing read and write lets the file be read while another process has it open for writing.
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buffer[16384];
    DWORD read = 0;
    // The loop ends at the limit, at end of file or on a read error; as on POSIX the last chunk
    // can overshoot and is trimmed below.
    while (text.size() < limit && ReadFile(h, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(h);
    if (text.size() > limit) text.resize(limit);
    return true;
}

namespace {

std::string ErrorText(const char* what, DWORD error) {
    wchar_t text[256] = L"";
    // FormatMessageW returns the number of characters written, 0 when the code has no system
    // message.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, 256, nullptr);
    std::wstring shown(text, n);
    // Trailing line ends, spaces and dots are trimmed so the message fits inside a sentence; with
    // nothing left, "Windows error " and the number are shown instead.
    while (!shown.empty() && (shown.back() == L'\r' || shown.back() == L'\n' ||
                              shown.back() == L' ' || shown.back() == L'.'))
        shown.pop_back();
    return std::string(what) + ": " +
           (shown.empty() ? "Windows error " + std::to_string(error) : ToUtf8(shown));
}

bool NotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What is at a path, without following a link; empty when it is a file or
// nothing (`exists` tells which).
std::string NotAFile(const std::wstring& path, bool& exists) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const DWORD error = GetLastError();
        return NotFound(error) ? std::string() : ErrorText("cannot be read", error);
    }
    // The reparse bit is tested before the directory bit, so a junction or a linked folder is
    // reported as a link, not a folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder";
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return "is not a regular file";
    return {};
}

}  // namespace

WholeFile ReadWholeFile(const std::string& path, size_t limit, std::string& text,
                        std::string& reason) {
    text.clear();
    const std::wstring wide = FromUtf8(path);
    bool exists = false;
    // The attributes are checked before opening, so folders, links and devices are refused
    // unopened and a missing path gives Missing.
    reason = NotAFile(wide, exists);
    if (!reason.empty()) return WholeFile::NotRead;
    if (!exists) return WholeFile::Missing;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself instead of its target.
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The file can vanish between the attribute check and the open; that still counts as
        // Missing.
        if (NotFound(error)) return WholeFile::Missing;
        reason = ErrorText("cannot be read", error);
        return WholeFile::NotRead;
    }
    // GetFileType rejects pipes and character devices; a non-empty reason skips the read loop.
    if (GetFileType(h) != FILE_TYPE_DISK) reason = "is not a regular file";
    char buffer[4096];
    while (reason.empty()) {
        DWORD read = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &read, nullptr)) {
            reason = ErrorText("cannot be read", GetLastError());
            break;
        }
        if (read == 0) break;
        text.append(buffer, read);
        // No size is checked before reading here, so the limit is enforced only as the text grows;
        // any failure empties text below.
        if (text.size() > limit) reason = "is larger than " + std::to_string(limit) + " bytes";
    }
    CloseHandle(h);
    if (reason.empty()) return WholeFile::Read;
    text.clear();
    return WholeFile::NotRead;
}

bool ReplaceFileWhole(const std::string& path, const std::string& text, std::string& reason) {
    const std::wstring wide = FromUtf8(path);
    bool exists = false;
    reason = NotAFile(wide, exists);
    if (!reason.empty()) return false;
    const std::wstring partial = wide + L".new";
    // A leftover .new is deleted so CREATE_NEW can succeed; if the delete fails, the create fails
    // and reports why.
    DeleteFileW(partial.c_str());
    // Share mode 0 keeps every other opener out while the new content is written.
    HANDLE h = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = ErrorText("cannot be written", GetLastError());
        return false;
    }
    DWORD written = 0;
    // The whole text goes in one WriteFile; a short count counts as failure, and the flush puts
    // the data on the disk before the rename.
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(h))
        reason = ErrorText("cannot be written", GetLastError());
    CloseHandle(h);
    // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk, in place of the
    // POSIX folder sync.
    if (reason.empty() && !MoveFileExW(partial.c_str(), wide.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        reason = ErrorText("cannot be written", GetLastError());
    if (reason.empty()) return true;
    // On failure the .new file is removed and the original is left as it was.
    DeleteFileW(partial.c_str());
    return false;
}

bool RenameFileOver(const std::string& from, const std::string& to, std::string& reason) {
    bool exists = false;
    reason = NotAFile(FromUtf8(from), exists);
    // Same rules as on POSIX: `from` must be an existing file, `to` missing or a file.
    if (reason.empty() && !exists) reason = "is gone";
    if (!reason.empty()) {
        reason = from + " " + reason;
        return false;
    }
    reason = NotAFile(FromUtf8(to), exists);
    if (!reason.empty()) {
        reason = to + " " + reason;
        return false;
    }
    if (!MoveFileExW(FromUtf8(from).c_str(), FromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = ErrorText("cannot be renamed", GetLastError());
        return false;
    }
    return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
    // Neither name is checked; write-through makes the replacement durable before the call
    // returns.
    return MoveFileExW(FromUtf8(from).c_str(), FromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) {
    // Only ERROR_FILE_NOT_FOUND counts as already gone; any other failure, a missing folder
    // included, gives false.
    return DeleteFileW(FromUtf8(path).c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

LocalTime LocalNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    // SYSTEMTIME already counts years and months from 1, so no offsets are needed.
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// GetTickCount64 counts milliseconds since the system started.
int64_t MonotonicMs() { return static_cast<int64_t>(GetTickCount64()); }

bool AppendLocked(const std::string& path, const std::string& header, const std::string& text,
                  std::string& reason) {
    // FILE_APPEND_DATA without plain write access puts every write at the end of the file;
    // OPEN_ALWAYS creates it when missing.
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = "cannot be opened (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    OVERLAPPED whole{};
    // Offset 0 with the greatest length covers the whole file, and the call waits until no other
    // handle holds a lock on it.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        reason = "cannot be locked (error " + std::to_string(GetLastError()) + ")";
        CloseHandle(h);
        return false;
    }
    LARGE_INTEGER size{};
    // The size is read under the lock, so once one appender has written to a new file the next one
    // sees it non-empty and writes no header.
    const bool empty = GetFileSizeEx(h, &size) && size.QuadPart == 0;
    const std::string all = (empty ? header : std::string()) + text;
    DWORD written = 0;
    const bool ok = WriteFile(h, all.data(), static_cast<DWORD>(all.size()), &written, nullptr) &&
                    written == all.size();
    if (!ok) reason = "cannot be written (error " + std::to_string(GetLastError()) + ")";
    // The flush and the unlock happen whatever the write did, so a failed append never keeps the
    // lock.
    FlushFileBuffers(h);
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
    return ok;
}

bool LineFile::Create(const std::string& path) {
    // Closing first drops a handle left from an earlier Create.
    Close();
    // Others may read the record while it is written.
    HANDLE h = CreateFileW(FromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when anything exists at the path, so an earlier record is never
    // overwritten.
    if (h == INVALID_HANDLE_VALUE) return false;
    // The HANDLE is stored as an intptr_t and cast back in Append and Close.
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool LineFile::Append(const std::string& text, bool toDisk) {
    if (!isOpen()) return false;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    DWORD written = 0;
    // One WriteFile per Append; a failure or a short count closes the file, so every later Append
    // returns false.
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
        Close();
        return false;
    }
    if (toDisk) FlushFileBuffers(h);
    return true;
}

void LineFile::Close() {
    if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNone;
}

}  // namespace platform
