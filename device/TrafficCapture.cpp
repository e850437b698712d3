// The capture of the program's device calls. A call made while keeping is
// appended under a mutex that only the window thread and the one worker
// take, a call at a time (they seldom meet: the tick polls only while no
// worker runs); the text is made and written later, by the recorder on the
// window thread, never on the worker's path.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "device/Traffic.h"
#include "platform/Clock.h"

namespace device::traffic {
namespace {

// Between two other calls, at most this many polls are held while nothing is
// kept (a window left open for a day polls its device a million times).
constexpr size_t kPollsHeldLimit = 4096;

thread_local bool t_polling = false;

struct Capturer {
    std::mutex mutex;
    DeviceLibrary inner;
    std::atomic<bool> keepAll{false};
    std::atomic<uint64_t> seq{0};  // changed under the mutex
    int64_t startUs = 0;
    std::thread::id window;
    Call first;                  // the program's first call (the link's opening)
    std::vector<Call> kept;      // keeping: since the last Take; else the polls since the last call
    std::vector<size_t> groups;  // where each poll of the latest run of polls begins in `kept`

    // A poll (the version read and what follows it in the same tick) as
    // one group of calls; three equal groups in a row lose the middle one.
    static bool Equal(const std::vector<Call>& calls, size_t a, size_t b, size_t end) {
        if (b - a != end - b) return false;
        for (size_t i = 0; i < b - a; ++i)
            if (!calls[a + i].SameExchange(calls[b + i])) return false;
        return true;
    }
    void CollapseRun() {
        if (groups.size() < 3) return;
        const size_t n = groups.size();
        const size_t a = groups[n - 3], b = groups[n - 2], c = groups[n - 1], end = kept.size();
        if (!Equal(kept, a, b, c) || !Equal(kept, b, c, end)) return;
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(b),
                   kept.begin() + static_cast<std::ptrdiff_t>(c));
        groups.pop_back();
        groups.back() = b;
    }

    // Whether a call is to be taken apart at all: not the worker's calls
    // while nothing is kept (they only end the run of polls).
    bool Wanted() const { return keepAll || t_polling || seq == 0; }
    void Skip() {
        std::lock_guard<std::mutex> lock(mutex);
        ++seq;
        if (keepAll) return;  // began keeping meanwhile: nothing before it is lost
        groups.clear();
        kept.clear();
    }

    // `now`: when the call began.
    void Add(Call&& call, int64_t now) {
        std::lock_guard<std::mutex> lock(mutex);
        call.seq = ++seq;
        if (call.seq == 1) {
            startUs = now;
            window = std::this_thread::get_id();
        }
        call.us = now - startUs;
        call.worker = std::this_thread::get_id() != window;
        call.poll = t_polling && !call.worker;
        if (call.seq == 1) {
            first = call;
            if (!keepAll) return;
        }
        if (!call.poll) {
            CollapseRun();  // the run of polls has ended
            groups.clear();
            if (!keepAll) {
                kept.clear();
                return;
            }
        } else if (call.op == kReadVersion) {
            CollapseRun();
            if (!keepAll && kept.size() > kPollsHeldLimit && groups.size() >= 2) {
                kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(groups[1]));
                const size_t dropped = groups[1];
                groups.erase(groups.begin());
                for (size_t& at : groups) at -= dropped;
            }
            groups.push_back(kept.size());
        }
        kept.push_back(std::move(call));
    }
};

Capturer& TheCapturer() {
    static Capturer capturer;
    return capturer;
}

// Calls the bound operation and captures the call.
template <typename Fn>
struct Captured {
    int op;
    Fn fn;
    template <typename... A>
    int32_t operator()(A... args) const {
        // The time a call began: a replay's calls are timed the same way.
        const int64_t began = platform::NowUs();
        const int32_t result = fn(args...);
        Capturer& capturer = TheCapturer();
        if (!capturer.Wanted()) {
            capturer.Skip();
            return result;
        }
        Call call;
        TakeRequest(call, op, args...);
        TakeOutputs(call, args...);
        call.result = result;
        capturer.Add(std::move(call), began);
        return result;
    }
};
template <typename Fn>
Captured<Fn> Capturing(int op, Fn fn) {
    return {op, fn};
}

#define QDX_CAPTURED(ord, name, params, args)                     \
    int32_t QDX_CALL Captured##name params {                      \
        return Capturing(k##name, TheCapturer().inner.name) args; \
    }
QDX_OPERATIONS(QDX_CAPTURED)
#undef QDX_CAPTURED

}  // namespace

DeviceLibrary Capture(const DeviceLibrary& inner) {
    Capturer& c = TheCapturer();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.inner = inner;
    c.keepAll = false;
    c.seq = 0;
    c.kept.clear();
    c.groups.clear();
    c.first = Call{};
    DeviceLibrary wrapped;
#define QDX_WRAP(ord, name, params, args) \
    wrapped.name = inner.name != nullptr ? Captured##name : nullptr;
    QDX_OPERATIONS(QDX_WRAP)
#undef QDX_WRAP
    return wrapped;
}

bool IsCaptured(const DeviceLibrary& library) {
    return library.ReadVersion != nullptr && library.ReadVersion == CapturedReadVersion;
}

const DeviceLibrary& Bound(const DeviceLibrary& library) {
    return IsCaptured(library) ? TheCapturer().inner : library;
}

std::vector<Call> BeginKeeping() {
    Capturer& c = TheCapturer();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.CollapseRun();
    std::vector<Call> before;
    if (c.seq > 0 && (c.kept.empty() || c.kept.front().seq != 1)) before.push_back(c.first);
    before.insert(before.end(), c.kept.begin(), c.kept.end());
    c.kept.clear();
    c.groups.clear();
    c.keepAll = true;
    return before;
}

std::vector<Call> Take() {
    Capturer& c = TheCapturer();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.keepAll) return {};
    // A run of polls goes on: its last three polls stay (the one under way
    // and the two it is compared with), so that a run of equal polls still
    // keeps only its first and its last.
    const size_t held = std::min<size_t>(c.groups.size(), 3);
    const size_t cut = held == 0 ? c.kept.size() : c.groups[c.groups.size() - held];
    std::vector<Call> taken(
        std::make_move_iterator(c.kept.begin()),
        std::make_move_iterator(c.kept.begin() + static_cast<std::ptrdiff_t>(cut)));
    c.kept.erase(c.kept.begin(), c.kept.begin() + static_cast<std::ptrdiff_t>(cut));
    c.groups.erase(c.groups.begin(), c.groups.end() - static_cast<std::ptrdiff_t>(held));
    for (size_t& at : c.groups) at -= cut;
    return taken;
}

std::vector<Call> EndKeeping() {
    Capturer& c = TheCapturer();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.CollapseRun();
    std::vector<Call> rest;
    if (c.keepAll) rest.swap(c.kept);
    c.kept.clear();
    c.groups.clear();
    c.keepAll = false;
    return rest;
}

void Mark(const std::string& text) {
    Capturer& c = TheCapturer();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.keepAll) return;
    c.CollapseRun();
    Call line;
    line.us = platform::NowUs() - c.startUs;
    line.text = text;
    c.kept.push_back(std::move(line));
    c.groups.clear();
}

PollScope::PollScope() { t_polling = true; }
PollScope::~PollScope() { t_polling = false; }

}  // namespace device::traffic
