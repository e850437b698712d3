// A device that stays away while an update waits for it: after kAwayNoticeTicks
// without an answer the log says that the tool waits and what to check, and
// when the device answers again, that it is back. A device that restarts in
// the usual few seconds never causes either line.
#pragma once

#include <cstdint>

#include "update/WindowOps.h"

namespace update {

inline constexpr int32_t kTickMs = 50;
inline constexpr int32_t kAwayNoticeTicks = 30 * 1000 / kTickMs;  // thirty seconds

// Called once per tick, before the sequence's step.
void WatchDeviceAway(WindowOps& window);

}  // namespace update
