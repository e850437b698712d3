// The Win32 window in-process, under Wine: the dialog template, the system
// menu, the icons, the log operations and every drawing rule of the colour
// log. The device is the simulated one, bound statically.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "device/DeviceLibrary.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/UserFiles.h"
#include "simulator/SimDevice.h"
#include "tests/wine/Clipboard.h"
#include "ui/win32/FlasherDlgWin32.h"
#include "ui/win32/resource.h"
#include "update/Engine.h"

namespace {

using ui::LogColour;
// A short name for the dialog's own timer id, used below to send ticks by hand.
constexpr WPARAM CFlasherDlgTimer = ui::win32::CFlasherDlg::kTimerId;

// Builds the real main dialog over an update::Engine bound to the simulated device; each test
// starts with the simulator reset to a default configuration.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Config config;
        // The reset must come before Create, because creating the dialog already calls the device
        // (see MainWindowStart) and that call goes into the simulator's trace.
        sim::Instance().Reset(config);
        ASSERT_NE(dialog_.Create(), nullptr) << GetLastError();
        // Hidden: the log then spends no time painting.
        ShowWindow(dialog_.hwnd(), SW_HIDE);
    }

    HWND hwnd() const { return dialog_.hwnd(); }
    HWND item(int id) const { return GetDlgItem(dialog_.hwnd(), id); }
    int LogCount() const {
        return static_cast<int>(SendMessageW(item(IDC_LOG), LB_GETCOUNT, 0, 0));
    }
    std::wstring LogText(int index) { return dialog_.logList().GetText(index); }

    // engine_ is declared before dialog_, so it is constructed first and destroyed last; dialog_
    // is built from it and may use it until its own destruction.
    update::Engine engine_{sim::StaticLibrary()};
    ui::win32::CFlasherDlg dialog_{engine_};
};

// At most 255 characters plus the terminator are read; the buffer starts empty, so a failed read
// gives an empty string.
std::wstring TextOf(HWND window) {
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    return text;
}

// ---- the dialog template ----------------------------------------------------------------------

// Dialog 102 as the resource holds it (an extended dialog template).
struct TemplateItem {
    // The fields of one extended dialog item as the reader below fills them; the help id is read
    // but not kept.
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::wstring windowClass, text;
};
struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    short cx = 0, cy = 0;
    std::wstring title, font;
    WORD pointSize = 0, weight = 0;
    std::vector<TemplateItem> items;
};

// Reads a resource front to back: p_ moves on with every read, and start_ is kept only to measure
// alignment from the resource's first byte.
class TemplateReader {
public:
    explicit TemplateReader(const BYTE* data) : p_(data), start_(data) {}
    template <typename T>
    T Read() {
        T value;
        // memcpy instead of a pointer cast, because template fields are only WORD-aligned and a
        // DWORD read through a cast pointer could be misaligned.
        std::memcpy(&value, p_, sizeof value);
        p_ += sizeof value;
        return value;
    }
    std::wstring String() {
        std::wstring text;
        // A string is a run of 16-bit units ended by 0; the terminator is consumed but not stored.
        for (WORD c; (c = Read<WORD>()) != 0;) text.push_back(static_cast<wchar_t>(c));
        return text;
    }
    // A string, an ordinal (0xFFFF, n; predefined classes 0x80 button to 0x85) or nothing.
    std::wstring StringOrOrdinal() {
        WORD first;
        // Peeks at the first word without moving on: only the 0xFFFF marker is consumed here;
        // otherwise String() reads that word again, and a leading 0 yields an empty string, the
        // "nothing" case.
        std::memcpy(&first, p_, sizeof first);
        if (first == 0xFFFF) {
            p_ += 2;
            static const wchar_t* const kClasses[] = {L"Button",  L"Edit",      L"Static",
                                                      L"ListBox", L"ScrollBar", L"ComboBox"};
            const WORD ordinal = Read<WORD>();
            // Example: ordinal 0x82 gives kClasses[2], "Static"; an ordinal outside 0x80..0x85,
            // such as 0x86, gives "#134".
            return ordinal >= 0x80 && ordinal <= 0x85 ? kClasses[ordinal - 0x80]
                                                      : L"#" + std::to_wstring(ordinal);
        }
        return String();
    }
    // Padding is measured from start_, so alignment is relative to the start of the resource data.
    void AlignDword() {
        while ((p_ - start_) % 4 != 0) ++p_;
    }

private:
    const BYTE* p_;
    const BYTE* start_;
};

// Parses an extended dialog template from this executable's resources; a missing or non-extended
// template returns a default DialogTemplate, so the tests fail on their comparisons instead of
// reading past the data.
DialogTemplate LoadTemplate(UINT id) {
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    DialogTemplate t;
    if (resource == nullptr) return t;
    TemplateReader in(static_cast<const BYTE*>(LockResource(LoadResource(module, resource))));
    // An extended template starts with version 1 and then 0xFFFF; the || evaluates left to right,
    // so the second word is read only after the first matched.
    if (in.Read<WORD>() != 1 || in.Read<WORD>() != 0xFFFF) return t;  // not DLGTEMPLATEEX
    in.Read<DWORD>();                                                 // help id
    t.exStyle = in.Read<DWORD>();
    t.style = in.Read<DWORD>();
    const WORD count = in.Read<WORD>();
    // The dialog's x and y are skipped; only its size is checked.
    in.Read<short>();
    in.Read<short>();
    t.cx = in.Read<short>();
    t.cy = in.Read<short>();
    in.StringOrOrdinal();  // menu
    in.StringOrOrdinal();  // class
    t.title = in.String();
    // The font fields exist only when DS_SETFONT (or DS_SHELLFONT, which includes it) is set;
    // reading them otherwise would shift every later field.
    if (t.style & (DS_SETFONT | DS_SHELLFONT)) {
        t.pointSize = in.Read<WORD>();
        t.weight = in.Read<WORD>();
        // The italic flag and the character set are skipped.
        in.Read<BYTE>();
        in.Read<BYTE>();
        t.font = in.String();
    }
    for (WORD i = 0; i < count; ++i) {
        // Every item starts on a DWORD boundary, so any padding after the previous item's strings
        // or extra data is skipped first.
        in.AlignDword();
        TemplateItem item;
        in.Read<DWORD>();  // help id
        item.exStyle = in.Read<DWORD>();
        item.style = in.Read<DWORD>();
        item.x = in.Read<short>();
        item.y = in.Read<short>();
        item.cx = in.Read<short>();
        item.cy = in.Read<short>();
        item.id = in.Read<DWORD>();
        item.windowClass = in.StringOrOrdinal();
        item.text = in.StringOrOrdinal();
        // Each item ends with a count of creation-data bytes and that many bytes, which are
        // skipped.
        const WORD extra = in.Read<WORD>();
        for (WORD b = 0; b < extra; ++b) in.Read<BYTE>();
        t.items.push_back(item);
    }
    return t;
}

// One expected control; the style leaves out WS_CHILD | WS_VISIBLE, which the template test ORs
// in.
struct ControlRow {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

// Rows follow the template's order, which is also the tab order the tests check, not the order of
// the ids or of the positions.
const ControlRow kControls[] = {
    {IDC_EXIT, L"Button", L"Exit", 248, 84, 66, 26, WS_TABSTOP | BS_DEFPUSHBUTTON},
    {IDC_LINK_STATUS, L"Edit", L"", 7, 52, 153, 14,
     WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY},
    {IDC_LOG, L"ListBox", L"", 7, 114, 307, 136,
     WS_BORDER | WS_VSCROLL | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY |
         LBS_NOINTEGRALHEIGHT | LBS_NOSEL},
    {IDC_RESTART, L"Button", L"Restart", 248, 55, 66, 26, WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_FIRMWARE_VERSION, L"Edit", L"", 7, 73, 153, 14, WS_BORDER | ES_AUTOHSCROLL | ES_READONLY},
    {IDC_SERIAL_NUMBER, L"Edit", L"", 7, 94, 153, 14, WS_BORDER | ES_AUTOHSCROLL | ES_READONLY},
    {IDC_PROGRESS, L"Edit", L"", 248, 38, 66, 12, WS_BORDER | ES_CENTER | ES_AUTOHSCROLL},
    {IDC_CURRENT_FILE, L"Edit", L"", 7, 14, 230, 12,
     WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY},
    {IDC_INFO, L"Button", L"QDX Info", 172, 84, 66, 26, WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_UPDATE, L"Button", L"Update", 248, 7, 66, 26, WS_TABSTOP | BS_PUSHBUTTON},
};

// Compares template item i with row i; class names are compared case-insensitively because an item
// may hold either an ordinal, mapped by StringOrOrdinal, or a class-name string.
TEST(MainWindowTemplate, HasTheTenControlsInTabOrderWithPlaceAndStyle) {
    const DialogTemplate t = LoadTemplate(IDD_QDX_UPDATE_DIALOG);
    ASSERT_EQ(t.items.size(), std::size(kControls));
    for (size_t i = 0; i < t.items.size(); ++i) {
        const TemplateItem& item = t.items[i];
        const ControlRow& row = kControls[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(item.id, static_cast<DWORD>(row.id)) << "tab order";
        EXPECT_EQ(_wcsicmp(item.windowClass.c_str(), row.windowClass), 0);
        EXPECT_EQ(item.text, row.text);
        EXPECT_EQ(item.x, row.x);
        EXPECT_EQ(item.y, row.y);
        EXPECT_EQ(item.cx, row.cx);
        EXPECT_EQ(item.cy, row.cy);
        // std::hex prints a mismatching style in hex so its flag bits can be read.
        EXPECT_EQ(item.style, WS_CHILD | WS_VISIBLE | row.style) << std::hex << item.style;
        EXPECT_EQ(item.exStyle, 0u);
    }
}

TEST(MainWindowTemplate, IsAVisibleModalFrameWithCaptionSystemMenuAndTaskbarButton) {
    const DialogTemplate t = LoadTemplate(IDD_QDX_UPDATE_DIALOG);
    EXPECT_EQ(t.title, L"QDX-Update");
    // Width and height are in dialog units, as the template stores them.
    EXPECT_EQ(t.cx, 321);
    EXPECT_EQ(t.cy, 257);
    EXPECT_EQ(t.font, L"Microsoft Sans Serif");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.weight, FW_NORMAL);
    EXPECT_EQ(t.style, static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE |
                                          WS_CAPTION | WS_SYSMENU))
        << std::hex << t.style;
    EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
}

// Looks for texts anywhere among the items instead of at fixed positions; QDX_TEST_VERSION is a
// string literal joined to "Version " at compile time, so the build must define it.
TEST(AboutTemplate, ShowsTheNameTheVersionAndAnOkButton) {
    const DialogTemplate t = LoadTemplate(IDD_ABOUTBOX);
    std::vector<std::wstring> texts;
    for (const TemplateItem& item : t.items) texts.push_back(item.text);
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"QDX-Update"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), L"Version " QDX_TEST_VERSION), texts.end());
    const auto ok = std::find_if(t.items.begin(), t.items.end(),
                                 [](const TemplateItem& item) { return item.id == IDOK; });
    ASSERT_NE(ok, t.items.end());
    EXPECT_EQ(ok->text, L"OK");
}

// The window made from the template: every control where the template puts it.
TEST_F(MainWindow, PlacesEveryControlWhereTheTemplateSays) {
    // Child windows are walked in Z order, which for a dialog made from a template follows the
    // template's item order.
    HWND child = GetWindow(hwnd(), GW_CHILD);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.id);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), row.id) << "tab order";
        // Place and size are converted from dialog units each on its own.
        RECT place = {row.x, row.y, row.cx, row.cy};
        MapDialogRect(hwnd(), &place);
        const RECT expected = {place.left, place.top, place.left + place.right,
                               place.top + place.bottom};
        RECT actual;
        GetWindowRect(child, &actual);
        // The two POINTs of the RECT are mapped in one call from screen to dialog client
        // coordinates.
        MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    // After the ten rows the walk must have reached the last child.
    EXPECT_EQ(child, nullptr) << "no further controls";

    // The template's 321 x 257 dialog units, converted the same way, must equal the client area in
    // pixels.
    RECT size = {0, 0, 321, 257};
    MapDialogRect(hwnd(), &size);
    RECT client;
    GetClientRect(hwnd(), &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    LOGFONTW font{};
    // WM_GETFONT returns the dialog's font handle; GetObjectW fills a LOGFONTW from it so the face
    // name can be compared.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd(), WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, L"Microsoft Sans Serif");
}

TEST_F(MainWindow, SystemMenuEndsWithASeparatorAndTheAboutEntry) {
    // FALSE returns the window's own copy of the system menu, the one the dialog has added to.
    HMENU menu = GetSystemMenu(hwnd(), FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUTBOX));
    wchar_t text[64] = L"";
    // Read by position, since the index of the last item is what is checked.
    GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&Info über Flasher...");
    MENUITEMINFOW before{};
    before.cbSize = sizeof before;
    before.fMask = MIIM_FTYPE;
    // TRUE makes count - 2 a position rather than a command id.
    GetMenuItemInfoW(menu, static_cast<UINT>(count - 2), TRUE, &before);
    EXPECT_NE(before.fType & MFT_SEPARATOR, 0u);
}

// The big icon, the small icon and the drag icon must all be the same HICON the dialog holds.
TEST_F(MainWindow, ShowsItsIconBigSmallAndWhenDragged) {
    ASSERT_NE(dialog_.icon(), nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(hwnd(), WM_GETICON, ICON_BIG, 0)),
              dialog_.icon());
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(hwnd(), WM_GETICON, ICON_SMALL, 0)),
              dialog_.icon());
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(hwnd(), WM_QUERYDRAGICON, 0, 0)),
              dialog_.icon());
}

#pragma pack(push, 2)
// Pack 2 keeps this entry at 14 bytes as an icon group stores it; natural alignment would pad it
// to 16 and step through the array wrongly.
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroupHas48_32And16PixelImagesIn256Colours) {
    HMODULE module = GetModuleHandleW(nullptr);
    // RT_GROUP_ICON holds the directory of the icon's images, not the images themselves.
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(IDR_MAINFRAME), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    WORD count = 0;
    // The group header is three WORDs (reserved, type, count), so the count sits at offset 4 and
    // the entries start at offset 6.
    std::memcpy(&count, data + 4, sizeof count);
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        IconGroupEntry entry;
        // Entry i starts at 6 + i * 14 bytes.
        std::memcpy(&entry, data + 6 + i * sizeof entry, sizeof entry);
        sizes.push_back(entry.width);
        EXPECT_EQ(entry.height, entry.width);
        // A bit count of 8 means 256 colours per image.
        EXPECT_EQ(entry.bitCount, 8);
    }
    // The sizes must appear in this order within the group.
    EXPECT_EQ(sizes, (std::vector<int>{48, 32, 16}));
}

TEST(Resources, AboutEntryTextKeepsItsUmlaut) {
    wchar_t text[64] = L"";
    ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 64), 0);
    EXPECT_STREQ(text, L"&Info \u00FCber Flasher...");
}

// Sharp on every monitor (per-monitor v2, system-aware where that is unknown),
// and the one version of the project.
TEST(Resources, ManifestDeclaresPerMonitorDpiAndTheVersion) {
    HMODULE module = GetModuleHandleW(nullptr);
    // Resource type 24 is RT_MANIFEST and id 1 the application manifest.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    // SizeofResource bounds the text, since the resource data carries no terminator of its own.
    const std::string manifest(bytes, SizeofResource(module, found));
    // Each fragment must occur verbatim, so a change of attribute order or spacing in the manifest
    // fails the test.
    for (const std::string& text :
         {std::string(
              "<dpiAware "
              "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>"),
          std::string(
              "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
              "PerMonitorV2, system</dpiAwareness>"),
          std::string("name=\"QDX.Update\" version=\"" QDX_TEST_VERSION ".0\""),
          std::string("<requestedExecutionLevel level=\"asInvoker\""),
          std::string("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"")})
        EXPECT_NE(manifest.find(text), std::string::npos) << text;
}

// ---- the log operations -----------------------------------------------------------------------

TEST(Log, StoresTheColourValueOfEachLogColour) {
    // Values 4 and 255 lie outside the named colours and, like Black, are stored as 0.
    const std::pair<uint8_t, COLORREF> cases[] = {{0, 0},          {1, 0x00CD0000}, {2, 0x000000FF},
                                                  {3, 0x0032C832}, {4, 0},          {255, 0}};
    for (auto [colour, stored] : cases)
        EXPECT_EQ(ui::win32::StoredColour(static_cast<LogColour>(colour)), stored) << int(colour);
}

// The same mapping checked through the real list box: the item data of each line just appended.
TEST_F(MainWindow, StoresTheColourOfEachLogColour) {
    const struct {
        LogColour colour;
        DWORD stored;
    } rows[] = {{LogColour::Black, 0},          {LogColour::Blue, 0x00CD0000},
                {LogColour::Red, 0x000000FF},   {LogColour::Green, 0x0032C832},
                {static_cast<LogColour>(4), 0}, {static_cast<LogColour>(255), 0}};
    for (const auto& row : rows) {
        dialog_.AppendLogLine(L"line", row.colour);
        // Each appended line is the last item, so LogCount() - 1 indexes it.
        const int last = LogCount() - 1;
        EXPECT_EQ(static_cast<DWORD>(SendMessageW(item(IDC_LOG), LB_GETITEMDATA, last, 0)),
                  row.stored)
            << static_cast<int>(row.colour);
    }
    EXPECT_EQ(LogCount(), 6);
}

TEST_F(MainWindow, LogKeepsTheNewest10000LinesAndScrollsToTheLast) {
    for (int i = 1; i <= 10001; ++i)
        dialog_.AppendLogLine(L"line " + std::to_wstring(i), LogColour::Blue);
    EXPECT_EQ(LogCount(), 10000);
    EXPECT_EQ(LogText(0), L"line 2");
    EXPECT_EQ(LogText(9999), L"line 10001");
    EXPECT_EQ(SendMessageW(item(IDC_LOG), LB_GETITEMDATA, 9999, 0), 0x00CD0000);

    RECT client;
    GetClientRect(item(IDC_LOG), &client);
    const auto top = static_cast<int>(SendMessageW(item(IDC_LOG), LB_GETTOPINDEX, 0, 0));
    const auto height = static_cast<int>(SendMessageW(item(IDC_LOG), LB_GETITEMHEIGHT, 0, 0));
    ASSERT_GT(height, 0);
    EXPECT_LE(top, 9999);
    // top plus the number of lines that fit reaching 9999 puts the last index inside the visible
    // range.
    EXPECT_GE(top + client.bottom / height, 9999) << "the newest line is in view";

    dialog_.ClearLog();
    EXPECT_EQ(LogCount(), 0);
    // A second clear on an already empty log must leave it empty as well.
    dialog_.ClearLog();
    EXPECT_EQ(LogCount(), 0);
}

TEST_F(MainWindow, EveryLineIsAsHighAsAMenuCheckMarkEmptyOnesToo) {
    // An empty line is added first to check that it still gets the full height.
    dialog_.AppendLogLine(L"", LogColour::Black);
    dialog_.AppendLogLine(L"Start Update", LogColour::Blue);
    ASSERT_EQ(LogCount(), 2);
    EXPECT_EQ(LogText(0), L"");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(SendMessageW(item(IDC_LOG), LB_GETITEMHEIGHT, i, 0),
                  GetSystemMetrics(SM_CYMENUCHECK));
}

// Moved to a monitor of 144 dpi (per-monitor aware), the log's lines take the
// height of a menu check mark there, those already in the log too.
TEST_F(MainWindow, LinesTakeTheHeightOfTheNewMonitorsDpi) {
    // The expected line heights at 96 and 144 dpi.
    const int at96 = ui::win32::MenuCheckHeight(96), at144 = ui::win32::MenuCheckHeight(144);
    // If the system reports the same height at both dpi, the test cannot tell the change apart, so
    // it stops here.
    ASSERT_GT(at144, at96) << "this system cannot tell a menu check mark's height per DPI";
    dialog_.AppendLogLine(L"Start Update", LogColour::Blue);
    RECT window;
    GetWindowRect(dialog_.hwnd(), &window);
    // WM_DPICHANGED carries the new dpi in both words of wParam and a suggested window rectangle
    // in lParam; the current rectangle is passed so the window keeps its place.
    SendMessageW(dialog_.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&window));
    // One line added before the change and one after: both must have the 144-dpi height.
    dialog_.AppendLogLine(L"Programming OK", LogColour::Green);
    ASSERT_EQ(LogCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(SendMessageW(item(IDC_LOG), LB_GETITEMHEIGHT, i, 0), at144) << i;
}

TEST_F(MainWindow, WindowOperationsReachTheControls) {
    // The operations are called on the dialog as the update logic would call them and checked on
    // the real controls.
    dialog_.SetFieldText(IDC_CURRENT_FILE, L"Encrypted Firmware: QDX140-FW2500.Bic");
    EXPECT_EQ(TextOf(item(IDC_CURRENT_FILE)), L"Encrypted Firmware: QDX140-FW2500.Bic");
    dialog_.EnableControl(IDC_RESTART, true);
    EXPECT_TRUE(IsWindowEnabled(item(IDC_RESTART)));
    dialog_.EnableControl(IDC_RESTART, false);
    EXPECT_FALSE(IsWindowEnabled(item(IDC_RESTART)));
}

// Counts WM_SETTEXT reaching the serial-number field; g_fieldProc keeps its original window
// procedure.
int g_setTexts = 0;
WNDPROC g_fieldProc = nullptr;

// Counts then forwards to the original procedure, so the field still changes its text.
LRESULT CALLBACK CountingSetText(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETTEXT) ++g_setTexts;
    return CallWindowProcW(g_fieldProc, window, message, wParam, lParam);
}

// Each set repaints the control, and the tick sets the version and serial
// number fields every time: a text already shown reaches the control no more.
TEST_F(MainWindow, AFieldGetsOnlyATextItDoesNotShowYet) {
    HWND field = item(IDC_SERIAL_NUMBER);
    // SetWindowLongPtrW returns the previous procedure, kept both for forwarding and for putting
    // back at the end.
    g_fieldProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingSetText)));
    g_setTexts = 0;
    const struct {
        const wchar_t* text;
        int sets;  // WM_SETTEXT the field has had so far
    } steps[] = {{L"Serial Number: 01A2B", 1},
                 {L"Serial Number: 01A2B", 1},
                 {L"Serial Number: 01A2C", 2},
                 {L"Serial Number: 01A2", 3},
                 {L"", 4},
                 {L"", 4}};
    for (const auto& step : steps) {
        dialog_.SetFieldText(IDC_SERIAL_NUMBER, step.text);
        EXPECT_EQ(TextOf(field), step.text);
        EXPECT_EQ(g_setTexts, step.sets) << "after \"" << platform::ToUtf8(step.text) << "\"";
    }
    // The original procedure is put back before the fixture destroys the dialog.
    SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_fieldProc));
}

// ---- the timer --------------------------------------------------------------------------------

ui::win32::CFlasherDlg* g_starting = nullptr;
// Set by the probe below during Create and read after it.
bool g_timerAtOpenLink = false;

// OpenLink of the simulated device, noting whether the window's timer 1
// already exists (KillTimer tells; the timer is started again at once).
int32_t QDX_CALL OpenLinkNotingTheTimer() {
    // g_starting must point to the dialog before Create, because the probe runs inside Create.
    HWND window = g_starting->hwnd();
    // KillTimer returns nonzero only when the timer existed, so its result tells whether the
    // dialog had already started it.
    g_timerAtOpenLink = KillTimer(window, ui::win32::CFlasherDlg::kTimerId) != FALSE;
    // The timer is restarted with the dialog's own id and period, so the probe leaves the dialog
    // as it found it.
    if (g_timerAtOpenLink)
        SetTimer(window, ui::win32::CFlasherDlg::kTimerId, ui::win32::CFlasherDlg::kTimerPeriodMs,
                 nullptr);
    // Forwards to the simulated device, so the link state and the trace are those of a call
    // without the probe.
    return sim::StaticLibrary().OpenLink();
}

TEST(MainWindowStart, StartsTheTimerBeforeItOpensTheLink) {
    sim::Instance().Reset(sim::Config{});
    update::Engine engine(sim::StaticLibrary());
    // Only OpenLink in the engine's device table is replaced, before the dialog exists.
    engine.device.OpenLink = OpenLinkNotingTheTimer;
    ui::win32::CFlasherDlg dialog(engine);
    g_starting = &dialog;
    g_timerAtOpenLink = false;
    ASSERT_NE(dialog.Create(), nullptr) << GetLastError();
    ShowWindow(dialog.hwnd(), SW_HIDE);
    EXPECT_TRUE(g_timerAtOpenLink);
    const std::vector<sim::Call> trace = sim::Instance().Trace();
    // The trace holds just the OpenLink the probe forwarded: creating the window makes no other
    // device call.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].op, sim::Op::OpenLink);
    EXPECT_EQ(TextOf(GetDlgItem(dialog.hwnd(), IDC_LINK_STATUS)), L"USB Interface: Ready");
}

// The dialog procedure runs the tick and returns FALSE, so the timer message
// goes on to the default processing.
TEST_F(MainWindow, TickThenLeavesTheTimerMessageToTheDefaultProcessing) {
    // DWLP_DLGPROC yields the dialog procedure itself, so calling it directly shows its own return
    // value rather than what the default dialog processing returns.
    const auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd(), DWLP_DLGPROC));
    ASSERT_NE(procedure, nullptr);
    // Clearing the trace leaves only the calls of this one tick to compare.
    sim::Instance().ClearTrace();
    EXPECT_EQ(procedure(hwnd(), WM_TIMER, ui::win32::CFlasherDlg::kTimerId, 0), FALSE);
    std::vector<sim::Op> calls;
    for (const sim::Call& call : sim::Instance().Trace()) calls.push_back(call.op);
    // One tick reads the version and then the serial number, in this order.
    EXPECT_EQ(calls, (std::vector<sim::Op>{sim::Op::ReadVersion, sim::Op::ReadSerialNumber}));
    EXPECT_EQ(TextOf(item(IDC_FIRMWARE_VERSION)), L"Firmw. Version: 2.4.0.0");
    EXPECT_TRUE(IsWindowEnabled(item(IDC_UPDATE)));
}

// ---- update file names ------------------------------------------------------------------------

// An ANSI name is read in the calling thread's code page, which may differ
// from the system's.
TEST(UpdateFileNames, AnsiNamesAreReadInTheThreadsCodePage) {
    // Code page 1251 is Cyrillic; when the system already uses it, a difference between thread and
    // system code page cannot be shown.
    ASSERT_NE(GetACP(), 1251u) << "the test needs a system code page other than Cyrillic";
    const LCID before = GetThreadLocale();
    // A Russian thread locale gives the thread the Cyrillic ANSI code page.
    ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
    const std::wstring cyrillic = platform::AnsiToWide("QDX\xC0.Bic");
    // The locale is restored before the checks, so a failing expectation does not leave it changed
    // for later tests.
    SetThreadLocale(before);
    EXPECT_EQ(cyrillic, L"QDX\x0410.Bic");
    // Plain ASCII names come through unchanged.
    EXPECT_EQ(platform::AnsiToWide("QDX140-FW2500.Bic"), L"QDX140-FW2500.Bic");
}

// ---- the log on the screen at its cap ---------------------------------------------------------

// The main window shown, with every line the log paints recorded (WM_DRAWITEM
// reaching the dialog) and the list's picture read back from the screen.
class ShownLog : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // The timer is stopped so no tick paints or writes fields during the measurements.
        KillTimer(hwnd(), ui::win32::CFlasherDlg::kTimerId);
        ShowWindow(hwnd(), SW_SHOW);
        UpdateWindow(hwnd());
        // Dispatching the paints caused by showing the window lets painted_ start from a settled
        // screen.
        Pump();
        // recorder_ is static because a window procedure receives no object; it ties RecordingProc
        // to the one fixture alive at a time.
        recorder_ = this;
        // The log list is subclassed after the first paint, so only paints caused by the test are
        // recorded.
        original_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            item(IDC_LOG), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc)));
    }
    void TearDown() override {
        // The list's procedure is put back before MainWindow's dialog is destroyed.
        SetWindowLongPtrW(item(IDC_LOG), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
        recorder_ = nullptr;
    }

    // The part of the list each of its paints covers.
    static LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_PAINT) {
            RECT update{};
            // The update region is read before the original procedure handles WM_PAINT, because
            // its BeginPaint validates the region and an empty rectangle would be read afterwards.
            GetUpdateRect(window, &update, FALSE);
            recorder_->painted_.push_back(update);
        }
        return CallWindowProcW(recorder_->original_, window, message, wParam, lParam);
    }
    // The item rectangle in the list's client coordinates, the same ones GetUpdateRect reports.
    RECT LineRect(int index) {
        RECT rect{};
        SendMessageW(item(IDC_LOG), LB_GETITEMRECT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&rect));
        return rect;
    }
    static std::string Describe(const std::vector<RECT>& rects) {
        std::ostringstream text;
        for (const RECT& r : rects)
            text << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ") ";
        return text.str();
    }
    // For failure messages: counts differing pixels and their bounding box, index i giving x = i %
    // width and y = i / width; with width 10, index 23 is x 3, y 2.
    static std::string Differences(const std::vector<DWORD>& a, const std::vector<DWORD>& b,
                                   int width) {
        if (a.size() != b.size()) return "sizes differ";
        int n = 0, top = -1, bottom = -1, left = width, right = -1;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
            ++n;
            // Pixels are scanned row by row, so the first differing one gives the top row and the
            // last one the bottom row.
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
        std::ostringstream text;
        text << n << " pixels differ in x " << left << ".." << right << ", y " << top << ".."
             << bottom;
        return text.str();
    }
    // The window's width, border and scroll bar included, matching the rows of Picture().
    int PictureWidth() {
        RECT window;
        GetWindowRect(item(IDC_LOG), &window);
        return window.right - window.left;
    }

    // Dispatches whatever is queued, painting included, without TranslateMessage since no keyboard
    // input is involved.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // Lines up to `count` as the log holds them, put in without painting each.
    void FillTo(int count) {
        HWND list = item(IDC_LOG);
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        for (int i = LogCount(); i < count; ++i) {
            const std::wstring text = L"line " + std::to_wstring(i + 1);
            const auto index =
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            // The item data is the value the log stores for a blue line.
            SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(index), 0x00CD0000);
        }
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        // Scrolls to the newest line, as AppendLogLine leaves the log.
        SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
        // RDW_UPDATENOW paints at once, and RDW_FRAME includes the border and scroll bar.
        RedrawWindow(list, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
        Pump();
    }
    // The list as the screen shows it, scroll bar and border included.
    std::vector<DWORD> Picture() {
        HWND list = item(IDC_LOG);
        RECT window;
        GetWindowRect(list, &window);
        const int width = window.right - window.left, height = window.bottom - window.top;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes the bitmap top-down, so row 0 is the top row and pixel (x, y)
        // sits at y * width + x.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        // GetWindowDC covers the whole window, so the border and scroll bar are part of the
        // picture.
        HDC screen = GetWindowDC(list);
        HDC memory = CreateCompatibleDC(screen);
        DWORD* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS,
                                          reinterpret_cast<void**>(&bits), nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        // GdiFlush makes sure the BitBlt has finished before the bits are read.
        GdiFlush();
        std::vector<DWORD> pixels(bits, bits + width * height);
        // The top byte of a 32-bit pixel carries no colour, so only the RGB bytes are compared.
        for (DWORD& p : pixels) p &= 0x00FFFFFF;
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(list, screen);
        return pixels;
    }
    // The picture a complete repaint of the list gives.
    std::vector<DWORD> RepaintedPicture() {
        RedrawWindow(item(IDC_LOG), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
        Pump();
        return Picture();
    }
    static int CountColour(const std::vector<DWORD>& pixels, COLORREF colour) {
        // A COLORREF holds 0x00BBGGRR while a DIB pixel holds 0x00RRGGBB, so the bytes are
        // reordered: RGB(1, 2, 3) becomes the pixel 0x010203.
        const DWORD pixel =
            (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
        return static_cast<int>(std::count(pixels.begin(), pixels.end(), pixel));
    }
    int TopIndex() { return static_cast<int>(SendMessageW(item(IDC_LOG), LB_GETTOPINDEX, 0, 0)); }
    // Whole lines that fit, rounded down: a client height of 100 with lines of 16 gives 6.
    int VisibleLines() {
        RECT client;
        GetClientRect(item(IDC_LOG), &client);
        return client.bottom /
               static_cast<int>(SendMessageW(item(IDC_LOG), LB_GETITEMHEIGHT, 0, 0));
    }

    // Declared inline so the static member is defined inside the class.
    static inline ShownLog* recorder_ = nullptr;
    WNDPROC original_ = nullptr;
    std::vector<RECT> painted_;
};

// Each new line is painted before AppendLogLine returns, and it is the only
// line painted: the lines above it move up with the picture.
TEST_F(ShownLog, AnAppendPaintsOnlyTheNewLineAndTheScreenMatchesAFullRepaint) {
    const struct {
        const char* what;
        int before;  // lines in the log before the appends
    } cases[] = {{"a short log", 2}, {"a log longer than the view", 300}, {"a full log", 10000}};
    const LogColour colours[] = {LogColour::Red, LogColour::Green, LogColour::Black,
                                 LogColour::Blue};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialog_.ClearLog();
        FillTo(c.before);
        // More than four lines must fit, so all four appends stay in view together.
        ASSERT_GT(VisibleLines(), 4);
        for (int i = 0; i < 4; ++i) {
            // Cleared before each append so its paints are counted on their own.
            painted_.clear();
            dialog_.AppendLogLine(L"appended " + std::to_wstring(i), colours[i]);
            const int last = LogCount() - 1;
            // One paint, at once, of the new line and at most the strip below it.
            const RECT line = LineRect(last);
            // Exactly one WM_PAINT recorded by the time AppendLogLine returns means the new line
            // was painted synchronously.
            ASSERT_EQ(painted_.size(), 1u) << Describe(painted_);
            EXPECT_LE(painted_[0].top, line.top) << Describe(painted_);
            EXPECT_GE(painted_[0].bottom, line.bottom) << Describe(painted_);
            // Less than two lines high: the new line plus at most a partial strip below it.
            EXPECT_LT(painted_[0].bottom - painted_[0].top, 2 * (line.bottom - line.top))
                << Describe(painted_);
            // The new line's index grows with each append until the cap, then stays at 9999.
            EXPECT_EQ(last, std::min(c.before + i, 9999));
            EXPECT_EQ(LogText(last), L"appended " + std::to_wstring(i));
            // Example: a 300-line log with 20 visible lines gets its first append at index 300,
            // with the top index 300 + 1 - 20 = 281.
            EXPECT_EQ(TopIndex(), std::max(0, last + 1 - VisibleLines()))
                << "the newest line is the last in view";
        }
        Pump();
        const std::vector<DWORD> shown = Picture();
        // More than 20 pixels of a colour shows that line's text is on the screen.
        EXPECT_GT(CountColour(shown, 0x000000FF), 20) << "the red line";
        EXPECT_GT(CountColour(shown, 0x0032C832), 20) << "the green line";
        // The screen after the appends must equal a fresh full repaint, which shows the scrolled
        // picture was preserved correctly.
        EXPECT_EQ(shown, RepaintedPicture())
            << "the scrolled picture is the list's own: "
            << Differences(shown, RepaintedPicture(), PictureWidth());
    }
    EXPECT_EQ(LogCount(), 10000);
    EXPECT_EQ(LogText(0), L"line 5");
}

// ClearLog of a full log: one pass, the list empty and painted empty, its
// scroll bar at the start; the next line is line 0 and shown.
TEST_F(ShownLog, ClearingAFullLogLeavesAnEmptyListPaintedOnce) {
    // The full log is put in without painting each line, so only the clear's own painting is
    // recorded.
    FillTo(10000);
    painted_.clear();
    dialog_.ClearLog();
    EXPECT_EQ(LogCount(), 0);
    EXPECT_EQ(TopIndex(), 0);
    EXPECT_EQ(painted_.size(), 1u) << "painted once, at once: " << Describe(painted_);
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_ALL;
    // The scroll position is checked only when GetScrollInfo reports information for the list.
    if (GetScrollInfo(item(IDC_LOG), SB_VERT, &scroll)) {
        EXPECT_EQ(scroll.nPos, 0);
        EXPECT_LE(scroll.nMax, 0);
    }
    const std::vector<DWORD> empty = Picture();
    // Blue is the colour of every line FillTo adds, so no blue pixels means none of them is left
    // on the screen.
    EXPECT_EQ(CountColour(empty, 0x00CD0000), 0) << "no line of the full log left on the screen";
    EXPECT_EQ(empty, RepaintedPicture());

    painted_.clear();
    dialog_.AppendLogLine(L"Start Update", LogColour::Blue);
    EXPECT_EQ(LogCount(), 1);
    EXPECT_EQ(LogText(0), L"Start Update");
    ASSERT_EQ(painted_.size(), 1u) << Describe(painted_);
    EXPECT_LE(painted_[0].top, LineRect(0).top);
    EXPECT_GE(painted_[0].bottom, LineRect(0).bottom);
    const std::vector<DWORD> one = Picture();
    EXPECT_GT(CountColour(one, 0x00CD0000), 20);
    EXPECT_EQ(one, RepaintedPicture());
}

// ---- drawing one line -------------------------------------------------------------------------

// A 32-bit bitmap to draw on, filled with a colour no rule produces.
class Canvas {
public:
    static constexpr int kWidth = 240, kHeight = 24;
    // RGB(1, 2, 3) marks pixels no drawing has touched.
    static constexpr COLORREF kUntouched = RGB(1, 2, 3);

    Canvas() {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_),
                                   nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        // Non-antialiased text gives glyph pixels exactly the ink colour, which makes counting
        // that colour meaningful; a height of -14 asks for a character height of 14.
        font_ = CreateFontW(-14, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                            NONANTIALIASED_QUALITY, 0, L"Tahoma");
        oldFont_ = SelectObject(dc_, font_);
        Fill(kUntouched);
    }
    // The original objects are selected back before the font and bitmap are deleted, so neither is
    // deleted while selected into the DC.
    ~Canvas() {
        SelectObject(dc_, oldFont_);
        SelectObject(dc_, old_);
        DeleteObject(font_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }

    HDC dc() const { return dc_; }
    void Fill(COLORREF colour) {
        for (int i = 0; i < kWidth * kHeight; ++i) bits_[i] = ToPixel(colour);
    }
    COLORREF At(int x, int y) const {
        const DWORD p = bits_[y * kWidth + x];
        // Turns the DIB pixel back into a COLORREF for comparison.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // How many pixels inside `rect` have exactly `colour`.
    int Count(COLORREF colour, RECT rect = {0, 0, kWidth, kHeight}) const {
        int n = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x) n += At(x, y) == colour;
        return n;
    }
    std::vector<DWORD> Pixels() const { return {bits_, bits_ + kWidth * kHeight}; }

private:
    static DWORD ToPixel(COLORREF c) {
        return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_, oldFont_;
    HFONT font_;
    DWORD* bits_ = nullptr;
};

// Draws lines of a CColorListBox on the canvas. By default the list is one
// that allows selection (as a list drawn by this class may); the message log
// itself has none.
class DrawLine : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // A child of the main dialog, never shown, and without LBS_NOSEL, so the selected state
        // can be drawn.
        HWND list = CreateWindowW(L"ListBox", L"",
                                  WS_CHILD | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY |
                                      LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER,
                                  0, 0, 200, 100, hwnd(), reinterpret_cast<HMENU>(kSelectableId),
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(list, nullptr);
        // Attach lets the CColorListBox draw the lines of this list.
        selectable_.Attach(list);
    }

    // Draws line `index` of `list` in the item rectangle `rect`, as the list would.
    void Draw(int index, UINT action, UINT state, RECT rect = {0, 0, 120, 18}) {
        DrawOn(selectable_, index, action, state, rect);
    }
    void DrawOn(ui::win32::CColorListBox& list, int index, UINT action, UINT state,
                RECT rect = {0, 0, 120, 18}) {
        // Filled as the list would send it with WM_DRAWITEM, but with the canvas as the device
        // context, and passed straight to DrawItem.
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_LISTBOX;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(list.hwnd()));
        item.itemID = static_cast<UINT>(index);
        item.itemAction = action;
        item.itemState = state;
        item.hwndItem = list.hwnd();
        item.hDC = canvas_.dc();
        item.rcItem = rect;
        // A negative index reads no item data.
        item.itemData = index >= 0 ? list.GetItemData(index) : 0;
        list.DrawItem(item);
    }
    // A line with the colour value the log stores for `colour`.
    int Add(LogColour colour, const wchar_t* text = L"WMWMWM") {
        const int index = selectable_.AddString(text);
        // The line gets the same value the log would store for its colour.
        selectable_.SetItemData(index, ui::win32::StoredColour(colour));
        return index;
    }

    // An id for the extra list that none of the dialog's controls use.
    static constexpr int kSelectableId = 2000;
    ui::win32::CColorListBox selectable_;
    Canvas canvas_;
};

// What one line looks like for each colour, action and state.
struct DrawCase {
    const char* name;
    LogColour colour;
    UINT action, state;
    // Nonnegative codes are COLORREFs; negative ones are system colour indexes;
    // kUntouchedBackground means the background is left unfilled.
    int background;  // COLORREF, a COLOR_ system index when negative (-index-1), or untouched
    int ink;         // the same coding
};

// Example: COLOR_WINDOW, index 5, is coded as -6, and Resolve turns -6 back into GetSysColor(5).
constexpr int Sys(int index) { return -index - 1; }
// The largest int is neither negative nor a COLORREF the cases use, so it cannot be mistaken for a
// real colour.
constexpr int kUntouchedBackground = 0x7FFFFFFF;

COLORREF Resolve(int coded) {
    if (coded == kUntouchedBackground) return Canvas::kUntouched;
    return coded < 0 ? GetSysColor(-coded - 1) : static_cast<COLORREF>(coded);
}

// A selected line is filled with its own colour and written in its complement: blue 0x00CD0000
// gives 0x00FFFFFF - 0x00CD0000 = 0x0032FFFF, green gives 0x00CD37CD; ODA_SELECT without selection
// fills with the window colour, while ODA_DRAWENTIRE without selection leaves the background
// alone.
const DrawCase kDrawCases[] = {
    {"blue selected shows the complement on its own colour", LogColour::Blue, ODA_DRAWENTIRE,
     ODS_SELECTED, 0x00CD0000, 0x0032FFFF},
    {"blue selected by a selection change", LogColour::Blue, ODA_SELECT, ODS_SELECTED, 0x00CD0000,
     0x0032FFFF},
    {"blue drawn whole without a fill", LogColour::Blue, ODA_DRAWENTIRE, 0, kUntouchedBackground,
     0x00CD0000},
    {"blue unselected fills with the window colour", LogColour::Blue, ODA_SELECT, 0,
     Sys(COLOR_WINDOW), 0x00CD0000},
    {"red", LogColour::Red, ODA_DRAWENTIRE, 0, kUntouchedBackground, 0x000000FF},
    {"green", LogColour::Green, ODA_SELECT, 0, Sys(COLOR_WINDOW), 0x0032C832},
    {"black follows the window text colour", LogColour::Black, ODA_SELECT, 0, Sys(COLOR_WINDOW),
     Sys(COLOR_WINDOWTEXT)},
    {"black selected: highlight text on black", LogColour::Black, ODA_DRAWENTIRE, ODS_SELECTED, 0,
     Sys(COLOR_HIGHLIGHTTEXT)},
    {"disabled blue is grey", LogColour::Blue, ODA_SELECT, ODS_DISABLED, Sys(COLOR_WINDOW),
     Sys(COLOR_GRAYTEXT)},
    {"disabled black is grey", LogColour::Black, ODA_DRAWENTIRE, ODS_DISABLED, kUntouchedBackground,
     Sys(COLOR_GRAYTEXT)},
    {"selected wins over disabled", LogColour::Green, ODA_DRAWENTIRE, ODS_SELECTED | ODS_DISABLED,
     0x0032C832, 0x00CD37CD},
};

TEST_F(DrawLine, FollowsTheColourTable) {
    for (const DrawCase& c : kDrawCases) {
        SCOPED_TRACE(c.name);
        canvas_.Fill(Canvas::kUntouched);
        // Every case adds its own line to the list; only that line is drawn.
        const int index = Add(c.colour);
        Draw(index, c.action, c.state);
        const COLORREF background = Resolve(c.background);
        const COLORREF ink = Resolve(c.ink);
        // The corner below the text is background; the text is drawn in the ink.
        EXPECT_EQ(canvas_.At(118, 17), background);
        EXPECT_GT(canvas_.Count(ink, {0, 0, 120, 18}), 20);
        // Nothing outside the item rectangle's rows.
        EXPECT_EQ(canvas_.Count(Canvas::kUntouched, {0, 18, Canvas::kWidth, Canvas::kHeight}),
                  Canvas::kWidth * (Canvas::kHeight - 18));
    }
}

// The log has no selection: a line of it never shows as selected, even when
// the list control passes the selected state for its current line.
TEST_F(DrawLine, TheLogShowsNoLineSelected) {
    dialog_.AppendLogLine(L"QDX-Update OK", LogColour::Green);
    // The selected state is passed to the log's own list, the state the list control may pass for
    // its current line.
    DrawOn(dialog_.logList(), LogCount() - 1, ODA_DRAWENTIRE, ODS_SELECTED);
    EXPECT_EQ(canvas_.At(118, 17), Canvas::kUntouched) << "no fill in the line's colour";
    EXPECT_GT(canvas_.Count(0x0032C832, {0, 0, 120, 18}), 20) << "the text in the line's colour";
    // 0x00CD37CD is the complement of green's value, the ink of a selected green line.
    EXPECT_EQ(canvas_.Count(0x00CD37CD), 0) << "no complement colour";
}

TEST_F(DrawLine, NegativeIndexDrawsNothing) {
    Add(LogColour::Blue);
    const auto before = canvas_.Pixels();
    // Every action and state is set; with index -1 the canvas must still stay as it was.
    Draw(-1, ODA_DRAWENTIRE | ODA_SELECT | ODA_FOCUS, ODS_SELECTED | ODS_FOCUS);
    EXPECT_EQ(canvas_.Pixels(), before);
}

TEST_F(DrawLine, FocusRectangleInvertsSoTheSameCallTakesItAway) {
    // An empty text, so only the focus rectangle can change pixels.
    const int index = Add(LogColour::Blue, L"");
    const RECT item = {0, 0, 120, 18};
    const auto before = canvas_.Pixels();
    Draw(index, ODA_FOCUS, ODS_FOCUS, item);
    const auto withFocus = canvas_.Pixels();
    // Changed pixels lie on the item rectangle's edge only.
    int changed = 0;
    for (int y = 0; y < Canvas::kHeight; ++y) {
        for (int x = 0; x < Canvas::kWidth; ++x) {
            const size_t i = static_cast<size_t>(y * Canvas::kWidth + x);
            if (withFocus[i] == before[i]) continue;
            ++changed;
            // A pixel on the border of the item rectangle, the only place a focus rectangle draws.
            const bool onEdge =
                (x == item.left || x == item.right - 1 || y == item.top || y == item.bottom - 1) &&
                x < item.right && y < item.bottom;
            EXPECT_TRUE(onEdge) << x << "," << y;
        }
    }
    // The item's border has 2 * 120 + 2 * 16 = 272 pixels, so more than 100 changes means a
    // rectangle was drawn along it.
    EXPECT_GT(changed, 100);
    // The focus rectangle is drawn by inverting, so the same call with the focus state cleared
    // inverts the same pixels back.
    Draw(index, ODA_FOCUS, 0, item);
    EXPECT_EQ(canvas_.Pixels(), before);
}

TEST_F(DrawLine, RestoresTheDeviceContextsTextColourAndMode) {
    const int index = Add(LogColour::Red);
    // A text colour and background mode other than those DrawItem sets, so a missing restore would
    // show.
    SetTextColor(canvas_.dc(), RGB(9, 8, 7));
    SetBkMode(canvas_.dc(), OPAQUE);
    Draw(index, ODA_DRAWENTIRE, ODS_SELECTED);
    EXPECT_EQ(GetTextColor(canvas_.dc()), RGB(9, 8, 7));
    EXPECT_EQ(GetBkMode(canvas_.dc()), OPAQUE);
}

TEST_F(DrawLine, TextStartsTopLeftTransparentAndRunsPastTheRightEdge) {
    const int index = Add(LogColour::Blue, L"WMWMWMWMWMWMWMWMWMWM");
    // The item is 30 pixels wide at x 10, much narrower than 20 wide letters.
    Draw(index, ODA_DRAWENTIRE, 0, {10, 2, 40, 20});
    const COLORREF ink = 0x00CD0000;
    EXPECT_EQ(canvas_.Count(ink, {0, 0, 10, Canvas::kHeight}), 0) << "nothing left of the item";
    EXPECT_GT(canvas_.Count(ink, {10, 2, 40, 20}), 0);
    EXPECT_GT(canvas_.Count(ink, {40, 0, Canvas::kWidth, Canvas::kHeight}), 0)
        << "the text goes on past the item's right edge";
    // Transparent: between the letters the canvas shows through.
    EXPECT_GT(canvas_.Count(Canvas::kUntouched, {10, 2, 40, 20}), 0);
}

// ---- the log's context menu ---------------------------------------------------------------------

// The popup menu's items, read while it is shown (a thread timer runs inside
// the menu's own loop), then the menu is closed.
struct MenuSeen {
    std::vector<std::wstring> items;
    std::vector<bool> grayed;
    std::vector<bool> checked;
};
// Filled by the timer callback while the menu runs its modal loop, read after ShowLogMenu returns.
MenuSeen g_menuSeen;

void CALLBACK ReadShownMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    // "#32768" is the window class of popup menus; MN_GETHMENU then gives the menu handle behind
    // that window.
    HWND menuWindow = FindWindowW(L"#32768", nullptr);
    // The timer may fire before the menu is shown; returning keeps it running for the next try.
    if (menuWindow == nullptr || !IsWindowVisible(menuWindow)) return;
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[512] = L"";
        GetMenuStringW(menu, static_cast<UINT>(i), text, 512, MF_BYPOSITION);
        g_menuSeen.items.push_back(text);
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        g_menuSeen.grayed.push_back((state & MF_GRAYED) != 0);
        g_menuSeen.checked.push_back((state & MF_CHECKED) != 0);
    }
    // The timer is stopped so the items are read once; EndMenu closes the menu so the modal loop
    // returns.
    KillTimer(nullptr, timer);
    EndMenu();
}

// Shift+F10 or the menu key: WM_CONTEXTMENU at (-1, -1) to the focused log.
MenuSeen ShowLogMenu(HWND log) {
    g_menuSeen = {};
    // A thread timer with a callback, so its WM_TIMER is dispatched by the menu's own modal loop.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, ReadShownMenu);
    // lParam -1 gives both coordinates as -1, the position a keyboard request sends.
    SendMessageW(log, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(log), static_cast<LPARAM>(-1));
    // Killed again in case the menu never appeared and the callback never stopped the timer.
    KillTimer(nullptr, timer);
    return g_menuSeen;
}

const std::vector<std::wstring> kLogMenu = {L"&Copy\tCtrl+C",         L"&Save As\u2026",        L"",
                                            L"&Open Records Folder",  L"Update &History\u2026", L"",
                                            L"Record device &traffic"};

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string, as an
// empty file does.
std::string FileBytes(const std::wstring& path) {
    std::string bytes;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    return bytes;
}

// GetTempPathW's result ends in a backslash, so the name is appended directly.
std::wstring TempPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

TEST_F(MainWindow, LogMenuOffersCopySaveAsTheRecordsAndTheHistory) {
    const MenuSeen seen = ShowLogMenu(item(IDC_LOG));
    EXPECT_EQ(seen.items, kLogMenu);
    for (size_t i = 0; i < seen.items.size(); ++i) {
        if (!seen.items[i].empty()) {
            // Separators are skipped; every other item must be enabled.
            EXPECT_FALSE(seen.grayed[i]) << "every command can be chosen";
        }
    }
}

// Record device traffic: a check mark that holds from the next update on.
TEST_F(MainWindow, RecordDeviceTrafficIsACheckMarkForTheNextUpdates) {
    // Traffic recording is expected off when the dialog starts.
    ASSERT_FALSE(dialog_.recorder().trafficAsked());
    // back() is the last item, "Record device &traffic".
    EXPECT_FALSE(ShowLogMenu(item(IDC_LOG)).checked.back());
    // A WM_COMMAND with the item's id, as choosing it in the menu sends.
    SendMessageW(hwnd(), WM_COMMAND, ui::win32::CLogMenu::kTraffic, 0);
    EXPECT_TRUE(dialog_.recorder().trafficAsked());
    const MenuSeen seen = ShowLogMenu(item(IDC_LOG));
    EXPECT_EQ(seen.items, kLogMenu);
    EXPECT_TRUE(seen.checked.back());
    SendMessageW(hwnd(), WM_COMMAND, ui::win32::CLogMenu::kTraffic, 0);
    EXPECT_FALSE(dialog_.recorder().trafficAsked());
    EXPECT_FALSE(ShowLogMenu(item(IDC_LOG)).checked.back());
}

TEST_F(MainWindow, CopyAndCtrlCPutEveryLineOnTheClipboard) {
    dialog_.AppendLogLine(L"Start Update", LogColour::Blue);
    dialog_.AppendLogLine(L"", LogColour::Black);
    dialog_.AppendLogLine(L"Gr\u00FC\u00DFe \u20AC", LogColour::Green);
    // The saved log's header comes first; its time is the copy's own.
    const std::wstring lines = L"Start Update\r\n\r\nGr\u00FC\u00DFe \u20AC\r\n";
    // The header's last lines: an empty serial number, the working folder and a blank line; the
    // lines of the log follow.
    const std::wstring headerEnd = L"\r\nSerial Number:\r\nWorking folder: " +
                                   platform::FromUtf8(platform::CurrentFolder()) + L"\r\n\r\n";
    // What follows the header; the whole text when it has none.
    const auto withHeader = [&](const std::wstring& text) {
        const size_t end = text.find(headerEnd);
        // rfind(..., 0) == 0 is a starts-with test.
        if (text.rfind(L"QDX-Update 1.0.0 log, saved 20", 0) != 0 || end == std::wstring::npos)
            return L"<no header> " + text;
        return text.substr(end + headerEnd.size());
    };
    const std::wstring& expected = lines;

    ASSERT_TRUE(wine_tests::EmptyTheClipboard());
    SendMessageW(hwnd(), WM_COMMAND, ui::win32::CLogMenu::kCopy, 0);  // the menu's Copy
    EXPECT_EQ(withHeader(wine_tests::ClipboardText()), expected);

    // Ctrl+C in the log.
    ASSERT_TRUE(wine_tests::EmptyTheClipboard());
    BYTE keys[256];
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    // Marks Control as held in the thread's keyboard state, so the log's key handling sees Ctrl+C;
    // the old state is put back right after.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(item(IDC_LOG), WM_KEYDOWN, 'C', 0);
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);
    EXPECT_EQ(withHeader(wine_tests::ClipboardText()), expected);

    // C alone copies nothing.
    ASSERT_TRUE(wine_tests::EmptyTheClipboard());
    SendMessageW(item(IDC_LOG), WM_KEYDOWN, 'C', 0);
    // "<no text>" is the helper's result for a clipboard without text.
    EXPECT_EQ(wine_tests::ClipboardText(), L"<no text>");
}

TEST_F(MainWindow, SaveAsWritesTheLinesAsUtf8ThroughTheDialog) {
    dialog_.AppendLogLine(L"Start Update", LogColour::Blue);
    dialog_.AppendLogLine(L"", LogColour::Black);
    dialog_.AppendLogLine(L"Gr\u00FC\u00DFe \u20AC", LogColour::Green);
    const std::wstring path = TempPath(L"qdx-saved-log.txt");
    DeleteFileW(path.c_str());
    int asked = 0;
    bool choose = false;
    // The lambda stands in for the file dialog: it writes the path into chosen and returns choose,
    // captured by reference so setting choose later changes the next answer.
    dialog_.logMenu().SetChooseFile([&](HWND owner, std::wstring& chosen) {
        ++asked;
        EXPECT_EQ(owner, hwnd());
        chosen = path;
        return choose;
    });
    SendMessageW(hwnd(), WM_COMMAND, ui::win32::CLogMenu::kSaveAs, 0);  // cancelled
    EXPECT_EQ(asked, 1);
    // Cancelled: the path was filled in but must not be written.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
        << "a cancelled dialog writes nothing";

    choose = true;
    SendMessageW(hwnd(), WM_COMMAND, ui::win32::CLogMenu::kSaveAs, 0);
    EXPECT_EQ(asked, 2);
    const std::string saved = FileBytes(path);
    const std::string headerEnd =
        "\r\nSerial Number:\r\nWorking folder: " + platform::CurrentFolder() + "\r\n\r\n";
    EXPECT_EQ(saved.rfind("QDX-Update 1.0.0 log, saved 20", 0), 0u) << saved;
    ASSERT_NE(saved.find(headerEnd), std::string::npos) << saved;
    // The lines follow the header as UTF-8 bytes for ü, ß and €, each ended by CRLF.
    EXPECT_EQ(saved.substr(saved.find(headerEnd) + headerEnd.size()),
              "Start Update\r\n\r\nGr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC\r\n");
    DeleteFileW(path.c_str());
}

// A records folder that cannot be made: the update's record is not written and
// the menu says so in a grayed line.
TEST(LogMenu, SaysWhenTheRecordsFolderCannotBeWritten) {
    // A plain file where a folder is needed, so the records folder beneath it cannot be created.
    const std::wstring blocker = TempPath(L"qdx-records-blocker");
    if (FILE* f = _wfopen(blocker.c_str(), L"w")) std::fclose(f);
    wchar_t saved[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
    // LOCALAPPDATA is redirected before the dialog is built, so the recorder looks for its folder
    // under the file.
    SetEnvironmentVariableW(L"LOCALAPPDATA", blocker.c_str());
    sim::Instance().Reset(sim::Config{});
    {
        update::Engine engine(sim::StaticLibrary());
        ui::win32::CFlasherDlg dialog(engine);
        ASSERT_NE(dialog.Create(), nullptr);
        ShowWindow(dialog.hwnd(), SW_HIDE);
        // Clicking Update starts an update, which is when the record would be written.
        SendMessageW(dialog.hwnd(), WM_COMMAND, MAKEWPARAM(IDC_UPDATE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog.hwnd(), IDC_UPDATE)));
        EXPECT_FALSE(dialog.recorder().writable());
        const MenuSeen seen = ShowLogMenu(GetDlgItem(dialog.hwnd(), IDC_LOG));
        std::vector<std::wstring> expected = kLogMenu;
        expected.push_back(L"");
        // The note names the full path that could not be written.
        expected.push_back(L"No record: " + blocker + L"\\QDX-Update\\records cannot be written");
        EXPECT_EQ(seen.items, expected);
        ASSERT_EQ(seen.grayed.size(), expected.size());
        EXPECT_TRUE(seen.grayed.back()) << "the note is no command";
        // The window is destroyed inside the scope, before the engine it uses goes away.
        DestroyWindow(dialog.hwnd());
    }
    // The environment is restored before the checks that follow.
    SetEnvironmentVariableW(L"LOCALAPPDATA", saved);
    // The blocker must still be a plain file: no folder was made in its place.
    EXPECT_EQ(GetFileAttributesW(blocker.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    DeleteFileW(blocker.c_str());
}

// ---- closing while a worker programs the device, and a shutdown meanwhile ---------------------

void SetWorkerStatus(update::Engine& engine, update::WorkerStatus status) {
    // Writes the status the dialog's tick and shutdown handling read, standing in for a worker
    // without running one.
    engine.state.workerStatus.store(static_cast<int32_t>(status));
}

// The shutdown block reasons the window gives and takes back, as
// "+reason" and "-", each checked to name the window.
struct ShutdownReasons {
    // Static because Create and Destroy are plugged in as plain function pointers that carry no
    // object.
    static inline HWND window = nullptr;
    static inline std::vector<std::wstring> calls;
    static BOOL WINAPI Create(HWND w, LPCWSTR reason) {
        // A call for any window other than the dialog is noted as such, so the test sees it.
        calls.push_back(w == window ? L"+" + std::wstring(reason) : L"+ another window");
        return TRUE;
    }
    static BOOL WINAPI Destroy(HWND w) {
        calls.push_back(w == window ? L"-" : L"- another window");
        return TRUE;
    }
};

class Shutdown : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        ShutdownReasons::window = hwnd();
        ShutdownReasons::calls.clear();
        // The dialog's static hooks are swapped for the recorders; TearDown restores the real
        // functions for later tests.
        ui::win32::CFlasherDlg::shutdownReasonCreate = ShutdownReasons::Create;
        ui::win32::CFlasherDlg::shutdownReasonDestroy = ShutdownReasons::Destroy;
    }
    void TearDown() override {
        ui::win32::CFlasherDlg::shutdownReasonCreate = ShutdownBlockReasonCreate;
        ui::win32::CFlasherDlg::shutdownReasonDestroy = ShutdownBlockReasonDestroy;
        // The status is reset so the dialog is destroyed with no worker pending.
        SetWorkerStatus(engine_, update::WorkerStatus::Idle);
    }
    // Nonzero from WM_QUERYENDSESSION allows the session to end; zero asks it to wait.
    LRESULT Query(LPARAM flags = 0) { return SendMessageW(hwnd(), WM_QUERYENDSESSION, 0, flags); }
    // Runs one tick synchronously, without waiting for the timer.
    void Tick() { SendMessageW(hwnd(), WM_TIMER, CFlasherDlgTimer, 0); }
    using Calls = std::vector<std::wstring>;
};

TEST_F(Shutdown, WaitsWhileAWorkerProgramsTheDevice) {
    EXPECT_NE(Query(), 0) << "no worker: the session may end";
    Tick();
    EXPECT_EQ(ShutdownReasons::calls, Calls{});

    // A worker starts within a tick: the reason is given from that tick on.
    SetWorkerStatus(engine_, update::WorkerStatus::Running);
    Tick();
    EXPECT_EQ(ShutdownReasons::calls, Calls{L"+programming the device"});
    EXPECT_EQ(Query(), 0);
    // A logoff is refused as well.
    EXPECT_EQ(Query(ENDSESSION_LOGOFF), 0);
    SetWorkerStatus(engine_, update::WorkerStatus::Note);
    EXPECT_EQ(Query(), 0) << "a note: the worker goes on";
    Tick();
    Tick();
    // Further ticks while the worker runs or notes do not give the reason again.
    EXPECT_EQ(ShutdownReasons::calls, Calls{L"+programming the device"}) << "given once";

    // The stage ends: the tick that shows the result lets the session end again.
    SetWorkerStatus(engine_, update::WorkerStatus::Succeeded);
    Tick();
    EXPECT_EQ(ShutdownReasons::calls, (Calls{L"+programming the device", L"-"}));
    EXPECT_NE(Query(), 0);
    ASSERT_GE(LogCount(), 1);
    // The tick that takes the Succeeded result logs "Programming OK" as the newest line.
    EXPECT_EQ(LogText(LogCount() - 1), L"Programming OK");
}

// A query between two ticks decides by the worker as it is then.
TEST_F(Shutdown, AQueryBetweenTicksSeesTheWorker) {
    // No tick here: the query alone gives the reason and takes it back.
    SetWorkerStatus(engine_, update::WorkerStatus::Running);
    EXPECT_EQ(Query(), 0);
    SetWorkerStatus(engine_, update::WorkerStatus::Failed);
    EXPECT_NE(Query(), 0) << "the worker has ended";
    EXPECT_EQ(ShutdownReasons::calls, (Calls{L"+programming the device", L"-"}));
}

// Callback for EnumChildWindows: appends the child's text after a newline and returns TRUE to go
// on with the next child.
BOOL CALLBACK AddChildText(HWND child, LPARAM lParam) {
    *reinterpret_cast<std::wstring*>(lParam) += L"\n" + TextOf(child);
    return TRUE;
}

// A window's title and its children's texts, one a line.
std::wstring TextsOf(HWND window) {
    // The title comes first, then one line per child, so the question box's title is followed by
    // "\n".
    std::wstring texts = TextOf(window);
    EnumChildWindows(window, AddChildText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// The close box: the dialog turns WM_CLOSE into a posted IDCANCEL, so the
// queue is worked off here as the message loop would.
void PressCloseBox(HWND window) {
    // Posted, not sent, so the close goes through the queue like a click on the close box.
    PostMessageW(window, WM_CLOSE, 0, 0);
    MSG message;
    // The loop ends when the queue is empty; a box shown during dispatch runs its own modal loop,
    // so this returns only after the box has closed.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Answers the quit-now question from inside its modal loop: a thread timer
// fires there, finds the box the window owns, keeps its texts and presses a
// button, or, with no button, lets the worker finish and the window tick.
struct Answer {
    static inline update::Engine* engine = nullptr;
    static inline HWND owner = nullptr;
    static inline int button = 0;
    static inline std::wstring boxTexts;

    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
        HWND box = nullptr;
        // Walks the top-level windows for a visible one owned by the dialog, the question box; the
        // last match in the walk is kept.
        for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
            if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) box = w;
        // The box is not shown yet; the timer tries again.
        if (box == nullptr) return;
        KillTimer(nullptr, id);
        boxTexts = TextsOf(box);
        if (button != 0) {
            // BM_CLICK presses the button as a user would, closing the box with that answer.
            SendMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
        } else {
            // With no button: the worker's message and a Succeeded status are set, then a tick is
            // posted so the dialog takes the result while the box is still open.
            engine->workerMessage.Set(L"left by the worker");
            SetWorkerStatus(*engine, update::WorkerStatus::Succeeded);
            PostMessageW(owner, WM_TIMER, CFlasherDlgTimer, 0);
        }
    }
};

TEST(Closing, AFurtherRequestWhileAWorkerProgramsAsksWhetherToQuitNow) {
    sim::Instance().Reset(sim::Config{});
    const struct {
        const char* name;
        int button;
        bool windowStays;
    } cases[] = {
        {"No: keeps waiting", IDNO, true},
        {"Yes: quits at once", IDYES, false},
        {"the stage ends meanwhile: box and window close", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        update::Engine engine(sim::StaticLibrary());
        ui::win32::CFlasherDlg dialog(engine);
        ASSERT_NE(dialog.Create(), nullptr);
        HWND window = dialog.hwnd();
        // A running worker makes the first close request wait.
        SetWorkerStatus(engine, update::WorkerStatus::Running);
        EXPECT_EQ(TextOf(window), L"QDX-Update");
        PressCloseBox(window);
        ASSERT_TRUE(IsWindow(window)) << "the first request waits for the worker";
        // The title's suffix shows that a close is pending.
        EXPECT_EQ(TextOf(window), L"QDX-Update - closing after this stage");

        Answer::engine = &engine;
        Answer::owner = window;
        Answer::button = c.button;
        Answer::boxTexts.clear();
        // A 10 ms thread timer, so OnTimer runs inside the question box's modal loop.
        const UINT_PTR timer = SetTimer(nullptr, 0, 10, Answer::OnTimer);
        ASSERT_NE(timer, 0u);
        PressCloseBox(window);  // returns when the box is gone
        KillTimer(nullptr, timer);
        EXPECT_NE(Answer::boxTexts.find(L"QDX-Update\n"), std::wstring::npos) << "the box's title";
        EXPECT_NE(Answer::boxTexts.find(L"Quit now? The device may be left partly programmed."),
                  std::wstring::npos)
            << Answer::boxTexts.size();
        EXPECT_EQ(IsWindow(window) != FALSE, c.windowStays);
        if (c.windowStays) {
            EXPECT_EQ(TextOf(window), L"QDX-Update - closing after this stage");
            // After No, the worker finishes; the next tick must end the window.
            SetWorkerStatus(engine, update::WorkerStatus::Succeeded);
            SendMessageW(window, WM_TIMER, CFlasherDlgTimer, 0);
            EXPECT_FALSE(IsWindow(window)) << "the tick that shows the result ends the window";
        } else if (c.button == IDYES) {
            // After Yes the window is gone while the status still says Running: it quit without
            // waiting.
            EXPECT_EQ(engine.ReadWorkerStatus(), update::WorkerStatus::Running)
                << "ended while the worker still runs";
        } else {
            // The posted tick took the result, which leaves the status Idle.
            EXPECT_EQ(engine.ReadWorkerStatus(), update::WorkerStatus::Idle)
                << "the result was taken";
        }
    }
}

TEST_F(MainWindow, ClosingWithoutAWorkerEndsAtOnce) {
    HWND window = hwnd();
    // With no worker, one close request ends the window.
    PressCloseBox(window);
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
