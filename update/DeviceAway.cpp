#include "update/DeviceAway.h"

#include "platform/Text.h"
#include "update/Engine.h"

namespace update {

void WatchDeviceAway(Engine& engine, WindowOps& window) {
    UpdateState& s = engine.state;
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
        engine.displayText = platform::FormatText(L"The device answers again after %d s.",
                                                  s.awayTicks * kTickPeriodMs / 1000);
        window.AppendLogLine(engine.displayText, LogColour::Black);
    }
    s.awayTicks = 0;
}

}  // namespace update
