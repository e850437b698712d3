#include "app/FlasherApp.h"

#include <commctrl.h>

#include <cstdlib>

#include "ui/FlasherDlg.h"
#include "ui/Shell.h"
#include "ui/win32/FlasherDlgWin32.h"
#include "update/Engine.h"

// The one application object.
CFlasherApp theApp;

bool CFlasherApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    // A second copy would poll the device beside the first one. The first
    // one's window, brought to the front, says enough; a copy without a window
    // (the console program) is named in a message.
    ui::shell::ToolRun run;
    run.show = platform::ShowRunning::ToFront;
    run.refuse = [this](const ui::shell::StartRefusal& refusal) {
        // Without the maker's library (or with one that lacks an operation)
        // the tool can do nothing: say which, and end before any window
        // exists. A running copy brought to the front says enough itself.
        if (refusal.kind == ui::shell::StartRefusal::Kind::NoLibrary)
            MessageBoxW(nullptr, refusal.text.c_str(), L"QDX-Update", MB_OK | MB_ICONERROR);
        else if (!refusal.shownToFront)
            MessageBoxW(nullptr, refusal.text.c_str(), L"QDX-Update", MB_OK | MB_ICONINFORMATION);
        SetExitCode(ui::kExitNotStarted);
        return ui::kExitNotStarted;
    };
    run.window = [](update::Engine& engine) {
        // The window, and with it the update record, is gone before the end:
        // a record cut short says how it ended even when the process ends at once.
        ui::win32::CFlasherDlg dialog(engine);
        dialog.DoModal();  // its result tells nothing
        // Only a process that a worker still uses ends with it: the
        // operator chose to quit while the device was being programmed.
        return ui::kExitInterrupted;
    };
    ui::shell::RunTool(run);
    // No message loop of our own: the application ends here.
    return false;
}
