// The simulated device playing a device traffic file: each call the tool
// makes must be the next recorded call of its thread (operation and inputs),
// and is answered with the recorded outputs and result. The tick's polls are
// matched loosely: between two other calls, a poll is answered by the
// recorded poll of the same moment after the call before it, so a poll may
// repeat or be skipped. The first call that differs ends the replay: it and
// every later call find the device unreachable, and the mismatch names both
// calls with their numbers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device/Traffic.h"

namespace sim {

class Replay {
public:
    // False (and the mismatch says why) when the file cannot be played.
    bool Load(const std::string& path);

    // The recorded call that answers `made`, made at `nowUs` on the window
    // thread or a worker's; nullptr: the device does not answer. `waitUs`:
    // how long the answer waits for the recorded gap to the thread's call
    // before it.
    const device::traffic::Call* Match(const device::traffic::Call& made, bool window,
                                       int64_t nowUs, int64_t& waitUs);

    // Empty while the calls match.
    const std::string& mismatch() const { return mismatch_; }
    // What of the recording was not made (empty: everything but its polls).
    std::string Unfinished() const;
    uint64_t made() const { return made_; }

private:
    using Call = device::traffic::Call;
    struct Group {
        int64_t us;
        std::vector<size_t> calls;
    };
    const Call* Strict(const Call& made, std::vector<size_t>& strict, size_t& next, int64_t nowUs);
    const Call* Poll(const Call& made, int64_t nowUs);
    const Call* Mismatch(const Call& made, const Call* expected, const std::string& why);
    bool RecordedInSameTick(size_t index) const;

    std::vector<Call> calls_;  // the recording's calls, without its own lines
    std::vector<size_t> windowStrict_, workerStrict_;
    // The polls after each other call (by its index; the key -1 before any).
    std::map<int64_t, std::vector<Group>> polls_;
    std::string file_;

    size_t nextWindow_ = 0, nextWorker_ = 0;
    int64_t anchor_ = -1;  // the last other call matched
    int64_t anchorMadeUs_ = 0;
    const std::vector<Group>* window_ = nullptr;  // the polls after the anchor
    int64_t group_ = -1;                          // the poll answered last in them
    const Group* answering_ = nullptr;            // the poll answered last anywhere
    size_t groupAt_ = 0;                          // its next call
    int64_t lastWindowMadeUs_ = -1;
    int64_t previousWorkerMadeUs_ = -1, previousWorkerUs_ = 0;
    uint64_t made_ = 0;
    std::string mismatch_;
};

}  // namespace sim
