// Wide texts formatted printf-style. Every format in the tool goes through
// FormatText so that it behaves the same with glibc and with mingw: strings are
// always passed as wide strings with %ls.
#pragma once

#include <string>

namespace platform {

std::wstring FormatText(const wchar_t* format, ...);

// ASCII text to wide text, byte for byte.
std::wstring Widen(const char* ascii);

// The one pair of converters between wide text (UTF-16 on Windows, UTF-32
// elsewhere) and UTF-8, for paths, names the system gives, files, terminals.
// Wide to UTF-8: a surrogate half without its partner becomes U+FFFD.
std::string ToUtf8(const std::wstring& text);
// UTF-8 to wide: a byte that starts no valid sequence is taken as it is.
std::wstring FromUtf8(const std::string& text);

}  // namespace platform
