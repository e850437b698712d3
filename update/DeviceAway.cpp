#include "update/DeviceAway.h"

#include "platform/Text.h"
#include "update/UpdateState.h"

namespace update {

void WatchDeviceAway(WindowOps& window) {
    UpdateState& s = updateState;
    if (s.updateStep == kStepIdle) {
        s.awayTicks = 0;
        return;
    }
    if (s.linkState == kLinkAway) {
        if (++s.awayTicks == kAwayNoticeTicks)
            window.AppendLogLine(
                L"Waiting for the device: no answer for 30 s. Check the USB cable and that the "
                L"device has power.",
                LogColour::Black);
        return;
    }
    if (s.awayTicks >= kAwayNoticeTicks) {
        displayText = platform::FormatText(L"The device answers again after %d s.",
                                           s.awayTicks * kTickPeriodMs / 1000);
        window.AppendLogLine(displayText, LogColour::Black);
    }
    s.awayTicks = 0;
}

}  // namespace update
