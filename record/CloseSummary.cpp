/*
 * Builds the one-line summary of an update cut short by a close. CloseSummary picks how the run
 * was cut from two things: whether the engine's worker still holds the device, and the last logged
 * line. It then appends DeviceLeftAs's sentence for the engine's state.
 */
#include "record/CloseSummary.h"

#include "platform/Text.h"
#include "update/Engine.h"

namespace record {

std::wstring DeviceLeftAs(const update::Engine& engine) {
    using Left = update::DeviceLeft;
    switch (engine.DeviceLeftAs()) {
        case Left::PartlyProgrammed:
            return L"the device may be left partly programmed; run Update again.";
        case Left::Unchanged: return L"the device is unchanged.";
        case Left::SavedUnconfirmed:
            return L"the device is updated; its parameters were saved, but the device has not yet "
                   L"confirmed it; run Update again if in doubt.";
        case Left::UpdatedAndSaved: return L"the device is updated and its parameters are saved.";
        case Left::InBootloader: return L"the device is in its boot loader; run Update again.";
        case Left::Away:
            return L"the device does not answer (it may be restarting); run Update again.";
        // FirmwareUnfinished leaves the switch, so it and any value not listed get the sentence
        // below.
        case Left::FirmwareUnfinished: break;
    }
    return L"the device runs its firmware, but the update did not finish; run Update again.";
}

std::wstring CloseSummary(const update::Engine& engine, const std::wstring& lastLine) {
    const wchar_t* how = L"closed while the update waited";
    // Checked first: a stage still running counts as quit even when the last line reads
    // Programming OK.
    if (engine.WorkerHoldsDevice())
        how = L"quit while the stage ran";
    else if (lastLine == L"Programming OK" || lastLine == L"Programming ERROR")
        how = L"closed after the stage ended";
    // With no line logged and an unchanged device this gives "closed while the update waited: (no
    // line yet) - the device is unchanged."
    return platform::FormatText(L"%ls: %ls - %ls", how,
                                lastLine.empty() ? L"(no line yet)" : lastLine.c_str(),
                                DeviceLeftAs(engine).c_str());
}

}  // namespace record
