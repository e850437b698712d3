#include "platform/Text.h"

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <vector>

namespace platform {

std::wstring FormatText(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        // vswprintf reports truncation as a negative result, like an encoding error:
        // grow until the text fits or the buffer is absurdly large.
        if (n >= 0 && static_cast<size_t>(n) < buffer.size())
            return std::wstring(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 20)) return std::wstring();
        buffer.resize(buffer.size() * 4);
    }
}

std::wstring Widen(const char* ascii) {
    std::wstring out;
    for (const char* p = ascii; *p != '\0'; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
}

namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kHighFirst = 0xD800, kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr uint32_t kLastCode = 0x10FFFF;

bool IsHigh(uint32_t c) { return c >= kHighFirst && c < kLowFirst; }
bool IsLow(uint32_t c) { return c >= kLowFirst && c <= kLowLast; }

void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string ToUtf8(const std::wstring& text) {
    // Windows' wide texts are UTF-16: a character beyond U+FFFF comes as a
    // high and a low surrogate, which together are one character. A half
    // without its partner (or any code that is no character) has no UTF-8 form.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<uint32_t>(text[i]);
        if (IsHigh(c) && i + 1 < text.size() && IsLow(static_cast<uint32_t>(text[i + 1]))) {
            c = 0x10000 + ((c - kHighFirst) << 10) +
                (static_cast<uint32_t>(text[i + 1]) - kLowFirst);
            ++i;
        } else if ((c >= kHighFirst && c <= kLowLast) || c > kLastCode) {
            c = kReplacement;
        }
        PutUtf8(out, c);
    }
    return out;
}

std::wstring FromUtf8(const std::string& text) {
    // A byte that starts no complete, valid sequence is taken as it is.
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        uint32_t code = c & (0x3Fu >> extra);
        bool valid = extra > 0 && c < 0xF8 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3Fu);
        }
        // The shortest form only, and no surrogate or code past the last character.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (!valid || code < kLeast[extra] || (code >= kHighFirst && code <= kLowLast) ||
            code > kLastCode) {
            wide.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        if (sizeof(wchar_t) == 2 && code > 0xFFFF) {
            code -= 0x10000;
            wide.push_back(static_cast<wchar_t>(kHighFirst + (code >> 10)));
            wide.push_back(static_cast<wchar_t>(kLowFirst + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<wchar_t>(code));
        }
        i += extra + 1;
    }
    return wide;
}

}  // namespace platform
