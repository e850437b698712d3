/*
 * Answers the questions of System.h from Win32 calls and turns every wide text into UTF-8 with
 * ToUtf8. GrowingPath serves both program and module paths by retrying with a doubled buffer.
 * SystemVersion asks ntdll's RtlGetVersion because the usual version call depends on the manifest.
 * The UTC offset comes from the time zone's bias, and the file version from the fixed version
 * block.
 */
#include <windows.h>

#include <vector>

#include "platform/System.h"
#include "platform/Text.h"

namespace platform {

namespace {

// A path the system gives, as long as it is.
template <typename Fill>
std::string GrowingPath(Fill fill) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit comes back cut off, and the returned count then equals the
        // buffer size. The buffer therefore doubles, 260, 520, 1040 characters, until the count is
        // smaller than it.
        const DWORD n = fill(path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) return ToUtf8(path.substr(0, n));
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::string ProgramPath() {
    return GrowingPath([](wchar_t* p, DWORD size) { return GetModuleFileNameW(nullptr, p, size); });
}

std::string SystemVersion() {
    // GetVersionEx answers what the manifest declares; the kernel's own
    // function tells the real version.
    using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll != nullptr ? reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(
                                            GetProcAddress(ntdll, "RtlGetVersion")))
                                      : nullptr;
    // RtlGetVersion returns 0 on success; without it, or on failure, only the system's name is
    // given.
    if (get == nullptr || get(&info) != 0) return "Windows";
    std::wstring text = FormatText(L"Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
                                   info.dwBuildNumber);
    // The service pack text is appended only when the system has one.
    if (info.szCSDVersion[0] != L'\0') text += L" " + std::wstring(info.szCSDVersion);
    return ToUtf8(text);
}

std::string ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = L"";
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? ToUtf8(name) : std::string();
}

std::string UserName() {
    wchar_t name[257] = L"";
    DWORD size = 257;
    return GetUserNameW(name, &size) ? ToUtf8(name) : std::string();
}

int UtcOffsetMinutes() {
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    // Bias is in minutes, and the part for the season in force is added. With Bias -60 and
    // DaylightBias -60 in daylight time, bias is -120 and 120 is returned. An unknown zone kind
    // adds nothing.
    LONG bias = zone.Bias;  // UTC = local time + bias
    if (kind == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (kind == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    return static_cast<int>(-bias);
}

std::string ModulePathOf(const void* address) {
    HMODULE module = nullptr;
    // The pointer is taken as an address inside the module, and the reference count is left
    // unchanged, so nothing has to be freed.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return {};
    return GrowingPath(
        [module](wchar_t* p, DWORD size) { return GetModuleFileNameW(module, p, size); });
}

std::string FileVersion(const std::string& path) {
    const std::wstring file = FromUtf8(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof *fixed)
        return {};
    return ToUtf8(FormatText(L"%lu.%lu.%lu.%lu", HIWORD(fixed->dwFileVersionMS),
                             LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                             LOWORD(fixed->dwFileVersionLS)));
}

}  // namespace platform
