#include "app/FlasherApp.h"

#include <commctrl.h>

#include <cstdlib>

#include "device/DeviceLibrary.h"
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
    const ui::shell::DeviceClaim claim = ui::shell::ClaimDevice(platform::ShowRunning::ToFront);
    if (!claim.ok) {
        if (!claim.shownToFront)
            MessageBoxW(nullptr, claim.refusal.c_str(), L"QDX-Update", MB_OK | MB_ICONINFORMATION);
        SetExitCode(ui::kExitNotStarted);
        return false;
    }

    // Without the maker's library (or with one that lacks an operation) the
    // tool can do nothing: say which, and end before any window exists.
    device::DeviceLibrary library;
    std::wstring explanation;
    if (!ui::shell::BindDeviceLibrary(library, explanation)) {
        MessageBoxW(nullptr, explanation.c_str(), L"QDX-Update", MB_OK | MB_ICONERROR);
        SetExitCode(ui::kExitNotStarted);
        return false;
    }

    // The engine outlives the window: a worker the operator quit under still uses it.
    update::Engine engine(library);
    {
        // The window, and with it the update record, is gone before the end:
        // a record cut short says how it ended even when the process ends at once.
        ui::win32::CFlasherDlg dialog(engine);
        dialog.DoModal();  // its result tells nothing
    }
    // The operator may have chosen to quit while a worker programs the device.
    // The worker stays the library's only caller: the link is left to the
    // system, and the process ends without running its destructors beside
    // the worker.
    ui::shell::EndRun(engine, ui::kExitInterrupted);
    // No message loop of our own: the application ends here.
    return false;
}
