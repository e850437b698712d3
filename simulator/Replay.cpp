#include "simulator/Replay.h"

#include <cstdio>
#include <fstream>

namespace sim {
namespace {

using device::traffic::Call;

// The tool's tick comes every 50 ms and makes its calls within a few
// milliseconds: calls closer than this are of one tick.
constexpr int64_t kSameTickUs = 25'000;
constexpr std::streamoff kLargestRecording = std::streamoff{1} << 30;

std::string Seconds(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "+%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// The request of a made call, as the recording would show it.
std::string Request(const Call& call) {
    const std::string text = device::traffic::DescribeCall(call);
    return text.substr(0, text.find(" ->"));
}

}  // namespace

bool Replay::Load(const std::string& path) {
    file_ = path;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    device::traffic::Recording recording;
    std::string error;
    const std::streamoff size = in.is_open() ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0) error = "it cannot be opened";
    // A complete update in full is a few megabytes; far more is no recording.
    if (size > kLargestRecording) error = "larger than any recording";
    if (error.empty()) {
        std::string text(static_cast<size_t>(size), '\0');
        in.seekg(0);
        if (!in.read(text.data(), static_cast<std::streamsize>(size))) error = "it cannot be read";
        if (error.empty()) device::traffic::ParseRecording(text, recording, error);
    }
    if (!error.empty()) {
        mismatch_ = "replay of " + path + ": " + error;
        return false;
    }
    for (Call& call : recording.calls)
        if (call.op >= 0) calls_.push_back(std::move(call));
    int64_t anchor = -1;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& call = calls_[i];
        if (!call.poll) {
            (call.worker ? workerStrict_ : windowStrict_).push_back(i);
            anchor = static_cast<int64_t>(i);
            continue;
        }
        std::vector<Group>& groups = polls_[anchor];
        if (groups.empty() || call.op == device::traffic::kReadVersion)
            groups.push_back(Group{call.us, {}});
        groups.back().calls.push_back(i);
    }
    const auto first = polls_.find(-1);  // polls before any other call
    window_ = first == polls_.end() ? nullptr : &first->second;
    return true;
}

bool Replay::RecordedInSameTick(size_t index) const {
    for (size_t i = index; i-- > 0;)
        if (!calls_[i].worker) return calls_[index].us - calls_[i].us < kSameTickUs;
    return false;
}

const Call* Replay::Match(const Call& made, bool window, int64_t nowUs, int64_t& waitUs) {
    ++made_;
    waitUs = 0;
    if (!mismatch_.empty()) return nullptr;
    if (!window) {
        const Call* answer = Strict(made, workerStrict_, nextWorker_, nowUs);
        if (answer == nullptr) return nullptr;
        // The answer comes after the recorded gap to the worker's call before it.
        if (previousWorkerMadeUs_ >= 0) {
            const int64_t due = previousWorkerMadeUs_ + (answer->us - previousWorkerUs_);
            if (due > nowUs) waitUs = due - nowUs;
        }
        previousWorkerMadeUs_ = nowUs + waitUs;
        previousWorkerUs_ = answer->us;
        anchorMadeUs_ = nowUs + waitUs;
        return answer;
    }
    const bool sameTick = lastWindowMadeUs_ >= 0 && nowUs - lastWindowMadeUs_ < kSameTickUs;
    lastWindowMadeUs_ = nowUs;
    // The rest of the poll under way.
    if (answering_ != nullptr) {
        const Group& group = *answering_;
        if (groupAt_ < group.calls.size() && made.SameRequest(calls_[group.calls[groupAt_]]))
            return &calls_[group.calls[groupAt_++]];
        groupAt_ = group.calls.size();
    }
    const Call* next =
        nextWindow_ < windowStrict_.size() ? &calls_[windowStrict_[nextWindow_]] : nullptr;
    // A tick polls once, before anything else: a version read in the tick of
    // the call before it is the update's own read, which must be the next
    // recorded call. One that begins a tick is a poll, unless the next
    // recorded call is this read and began a tick too (a tick that did not
    // poll: it presented a worker's end).
    if (made.op == device::traffic::kReadVersion) {
        const bool nextIsThisRead = next != nullptr && made.SameRequest(*next);
        if (sameTick && !nextIsThisRead)
            return Mismatch(made, next,
                            "a version read after the tick's poll, which the recording does not "
                            "have");
        if (!sameTick && !(nextIsThisRead && !RecordedInSameTick(windowStrict_[nextWindow_])))
            return Poll(made, nowUs);
    }
    // The program's end closes the link after its recording has ended.
    if (next == nullptr && made.op == device::traffic::kCloseLink) return nullptr;
    return Strict(made, windowStrict_, nextWindow_, nowUs);
}

const Call* Replay::Strict(const Call& made, std::vector<size_t>& strict, size_t& next,
                           int64_t nowUs) {
    if (next >= strict.size()) return Mismatch(made, nullptr, "the recording has no more calls");
    const size_t index = strict[next];
    const Call& expected = calls_[index];
    if (!made.SameRequest(expected)) return Mismatch(made, &expected, "");
    // The other thread's calls before this one must have been made.
    const std::vector<size_t>& other = &strict == &windowStrict_ ? workerStrict_ : windowStrict_;
    const size_t otherNext = &strict == &windowStrict_ ? nextWorker_ : nextWindow_;
    if (otherNext < other.size() && other[otherNext] < index)
        return Mismatch(made, &calls_[other[otherNext]], "");
    ++next;
    anchor_ = static_cast<int64_t>(index);
    anchorMadeUs_ = nowUs;
    const auto polls = polls_.find(anchor_);
    window_ = polls == polls_.end() ? nullptr : &polls->second;
    group_ = -1;
    if (answering_ != nullptr) groupAt_ = answering_->calls.size();  // that poll is over
    return &expected;
}

const Call* Replay::Poll(const Call& made, int64_t nowUs) {
    const Group* group = answering_;
    if (window_ != nullptr && !window_->empty()) {
        // The recorded poll of this moment after the anchor; never an earlier
        // one than answered already.
        const int64_t anchorUs = anchor_ >= 0 ? calls_[static_cast<size_t>(anchor_)].us : 0;
        int64_t chosen = group_ < 0 ? 0 : group_;
        for (size_t g = static_cast<size_t>(chosen) + 1; g < window_->size(); ++g)
            if ((*window_)[g].us - anchorUs <= nowUs - anchorMadeUs_)
                chosen = static_cast<int64_t>(g);
        group_ = chosen;
        group = &(*window_)[static_cast<size_t>(chosen)];
    }  // else no poll was recorded here: the last one repeats
    if (group == nullptr) return Mismatch(made, nullptr, "a poll where the recording has none");
    const Call& first = calls_[group->calls.front()];
    if (!made.SameRequest(first)) return Mismatch(made, &first, "");
    answering_ = group;
    groupAt_ = 1;
    return &first;
}

const Call* Replay::Mismatch(const Call& made, const Call* expected, const std::string& why) {
    mismatch_ = "replay mismatch: call " + std::to_string(made_) + " made " +
                (made.worker ? "by the worker: " : "by the window: ") + Request(made) + "; ";
    if (expected != nullptr)
        mismatch_ += "the recording expects call " + std::to_string(expected->seq) + " (" +
                     Seconds(expected->us) + (expected->worker ? " worker" : " window") +
                     "): " + device::traffic::DescribeCall(*expected);
    else
        mismatch_ += why;
    mismatch_ += "; every later call finds the device unreachable";
    return nullptr;
}

std::string Replay::Unfinished() const {
    const size_t leftWindow = windowStrict_.size() - nextWindow_;
    const size_t leftWorker = workerStrict_.size() - nextWorker_;
    if (leftWindow + leftWorker == 0) return {};
    size_t first = leftWindow > 0 ? windowStrict_[nextWindow_] : workerStrict_[nextWorker_];
    if (leftWindow > 0 && leftWorker > 0 && workerStrict_[nextWorker_] < first)
        first = workerStrict_[nextWorker_];
    return "replay of " + file_ + " unfinished: " + std::to_string(leftWindow + leftWorker) +
           " recorded calls were not made, the first call " + std::to_string(calls_[first].seq) +
           ": " + device::traffic::DescribeCall(calls_[first]);
}

}  // namespace sim
