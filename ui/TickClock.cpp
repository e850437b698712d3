/*
 * Turns the tick deadline into a key wait and advances it per taken tick.
 */
#include "ui/TickClock.h"

namespace ui {

int TickClock::WaitMs(Clock::time_point now) const {
    if (now >= due_) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - now);
    return static_cast<int>(left.count());
}

bool TickClock::TakeDue(Clock::time_point now) {
    if (now < due_) return false;
    due_ += kPeriod;
    // Example: due 100, period 20, now 145 gives 165.
    if (due_ <= now) due_ = now + kPeriod;
    return true;
}

}  // namespace ui
