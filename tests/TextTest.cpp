// The converters between wide text and UTF-8. The same table runs natively
// (32-bit wchar_t) and in the Windows window tests under Wine (16-bit
// wchar_t, where a character beyond U+FFFF is a surrogate pair).
#include <gtest/gtest.h>

#include <string>

#include "platform/Text.h"

namespace {

// Wide text from code units: a pair of surrogates is written as its two halves
// on every platform, a character beyond U+FFFF as the platform's wide text has it.
std::wstring Units(std::initializer_list<uint32_t> units) {
    std::wstring text;
    for (uint32_t u : units) text.push_back(static_cast<wchar_t>(u));
    return text;
}

struct ToCase {
    const char* what;
    std::wstring wide;
    std::string utf8;
};

TEST(TextConversion, WideToUtf8) {
    const std::wstring gClef = L"\U0001D11E";  // a pair on Windows, one unit elsewhere
    const ToCase cases[] = {
        {"ASCII", L"QDX-Update 1.0", "QDX-Update 1.0"},
        {"two bytes", L"Gr\u00FC\u00DFe",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"three bytes", L"\u20AC\uFFFD", "\xE2\x82\xAC\xEF\xBF\xBD"},
        {"beyond U+FFFF", L"C:\\" + gClef + L"\\x", "C:\\\xF0\x9D\x84\x9E\\x"},
        {"a pair as halves", Units({0xD834, 0xDD1E}), "\xF0\x9D\x84\x9E"},
        {"the last character", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {"a high half alone", Units({'a', 0xD834, 'b'}),
         "a\xEF\xBF\xBD"
         "b"},
        {"a high half at the end", Units({'a', 0xD834}), "a\xEF\xBF\xBD"},
        {"a low half alone", Units({0xDD1E, 'b'}),
         "\xEF\xBF\xBD"
         "b"},
        {"halves the wrong way round", Units({0xDD1E, 0xD834}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two high halves, then a pair", Units({0xD834, 0xD834, 0xDD1E}),
         "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
        {"empty", L"", ""},
    };
    for (const ToCase& c : cases) EXPECT_EQ(platform::ToUtf8(c.wide), c.utf8) << c.what;
}

struct FromCase {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConversion, Utf8ToWide) {
    const FromCase cases[] = {
        {"ASCII", "records", L"records"},
        {"two and three bytes", "\xC3\xBC\xE2\x82\xAC", L"\u00FC\u20AC"},
        {"beyond U+FFFF",
         "a\xF0\x9D\x84\x9E"
         "b",
         L"a\U0001D11E"
         L"b"},
        // Bytes that start no valid sequence stay as they are, one character each.
        {"a lone continuation byte",
         "a\x80"
         "b",
         Units({'a', 0x80, 'b'})},
        {"a sequence cut short", "a\xE2\x82", Units({'a', 0xE2, 0x82})},
        {"a lead byte before ASCII",
         "\xC3"
         "A",
         Units({0xC3, 'A'})},
        {"an overlong form", "\xC0\xAF", Units({0xC0, 0xAF})},
        {"an encoded surrogate", "\xED\xA0\x80", Units({0xED, 0xA0, 0x80})},
        {"past the last character", "\xF4\x90\x80\x80", Units({0xF4, 0x90, 0x80, 0x80})},
        {"empty", "", L""},
    };
    for (const FromCase& c : cases) EXPECT_EQ(platform::FromUtf8(c.utf8), c.wide) << c.what;
}

// Whatever the system gives as a name comes back unchanged through UTF-8.
TEST(TextConversion, ValidTextRoundTrips) {
    const std::wstring texts[] = {L"C:\\Users\\J\u00F6rg\\\U0001F600\\records", L"\U0010FFFF",
                                  L"\u00A0\u07FF\u0800\uFFFF\U00010000"};
    for (const std::wstring& text : texts)
        EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(text)), text);
}

}  // namespace
