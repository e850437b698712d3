// A device that stays away while an update waits for it: after kAwayNoticeTicks
// without an answer the log says that the tool waits and what to check, and
// when the device answers again, that it is back. A device that restarts in
// the usual few seconds never causes either line.
#pragma once

#include <cstdint>

#include "update/UpdateState.h"
#include "update/WindowOps.h"

namespace update {

inline constexpr int32_t kAwayNoticeTicks = TicksIn(30 * 1000);  // thirty seconds

// Called once per tick, before the sequence's step.
class Engine;
void WatchDeviceAway(Engine& engine, WindowOps& window);

}  // namespace update
