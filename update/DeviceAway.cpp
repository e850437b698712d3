/*
 * Counts the ticks a running update goes without an answer from the device. After thirty seconds
 * it logs a notice and tells listeners once. When the device answers after that, it logs and tells
 * how long it was away. With no update running, the count stays at zero.
 */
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
        // Equality rather than a threshold makes the notice fire once per absence, while the count
        // keeps growing for the return line.
        if (++s.awayTicks == kAwayNoticeTicks) {
            window.AppendLogLine(
                L"Waiting for the device: no answer for 30 s. Check the USB cable and that the "
                L"device has power.",
                LogColour::Black);
            engine.Tell([](UpdateEvents& listener) {
                listener.DeviceAwayLong(kAwayNoticeTicks * kTickPeriodMs / 1000);
            });
        }
        return;
    }
    // A shorter absence, such as a usual restart, resets the count silently.
    if (s.awayTicks >= kAwayNoticeTicks) {
        const int32_t seconds = s.awayTicks * kTickPeriodMs / 1000;
        engine.displayText = platform::FormatText(L"The device answers again after %d s.", seconds);
        window.AppendLogLine(engine.displayText, LogColour::Black);
        engine.Tell([seconds](UpdateEvents& listener) { listener.DeviceBack(seconds); });
    }
    s.awayTicks = 0;
}

}  // namespace update
