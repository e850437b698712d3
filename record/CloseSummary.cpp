#include "record/CloseSummary.h"

#include "platform/Text.h"
#include "update/UpdateState.h"

namespace record {

std::wstring DeviceLeftAs() {
    const update::UpdateState& s = update::updateState;
    if (update::WorkerHoldsDevice())
        return L"the device may be left partly programmed; run Update again.";
    // Until the update asks the device into its boot loader, nothing of it
    // has changed (the check of the files, one that found a bad file).
    if (!s.deviceTouched) return L"the device is unchanged.";
    // The saves count once the device has answered through the settle second
    // after them.
    if (s.updateStep == update::kStepSettleBeforeEnd)
        return L"the device is updated; its parameters were saved, but the device has not yet "
               L"confirmed it; run Update again if in doubt.";
    if (s.updateStep == update::kStepEndOk)
        return L"the device is updated and its parameters are saved.";
    switch (s.linkState) {
        case update::kLinkBootloader: return L"the device is in its boot loader; run Update again.";
        case update::kLinkAway:
            return L"the device does not answer (it may be restarting); run Update again.";
        default:
            return L"the device runs its firmware, but the update did not finish; run Update "
                   L"again.";
    }
}

std::wstring CloseSummary(const std::wstring& lastLine) {
    const wchar_t* how = L"closed while the update waited";
    if (update::WorkerHoldsDevice())
        how = L"quit while the stage ran";
    else if (lastLine == L"Programming OK" || lastLine == L"Programming ERROR")
        how = L"closed after the stage ended";
    return platform::FormatText(L"%ls: %ls - %ls", how,
                                lastLine.empty() ? L"(no line yet)" : lastLine.c_str(),
                                DeviceLeftAs().c_str());
}

}  // namespace record
