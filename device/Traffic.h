// The device traffic: every call through the device binding with its inputs,
// outputs and result, one line of text each, so that support can see what a
// device answered and the simulated device can answer it again (replay).
//
// A file starts with a title line that carries the format's version, then
// "key: value" lines and a blank line; after that one line per call,
//   SEQ +SECONDS THREAD KIND OPERATION INPUTS -> OUTPUTS = RESULT
//   57 +1.203417 worker call WritePageBlock 0 64 data:00ff... 32 -> = 1
// and lines of the recorder's own ("# +SECONDS TEXT": a stage begins, the
// update ends). THREAD is window or worker, KIND poll for the tick's poll of
// the device, else call. A pointer to data is "data:HEX" (the bytes) or
// "sha256:HEX" (their digest); its count is the input after it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "device/DeviceLibrary.h"

namespace device::traffic {

inline constexpr const char* kTitle = "QDX-Update device traffic";
inline constexpr int kFormatVersion = 1;

// What a recording keeps of a page's, block's or JTAG write's data.
enum class Data { Full, Digest };

struct Call {
    uint64_t seq = 0;           // the program's first call is 1
    int64_t us = 0;             // since the program's first call
    bool worker = false;        // made by a worker (else by the window thread)
    bool poll = false;          // made by the tick's poll of the device
    int op = -1;                // index into kOperations; -1: a line of the recorder's own
    std::vector<int64_t> in;    // the inputs that are numbers, in order
    bool hasData = false;       // the operation takes data
    std::vector<uint8_t> data;  // the data, unless only its digest is known
    std::string digest;         // the data's SHA-256, when that is all a recording kept
    std::vector<int64_t> out;   // the outputs, in order
    int32_t result = 0;
    std::string text;  // op == -1: the line's text

    // The same operation with the same inputs (data by bytes or by digest).
    bool SameRequest(const Call& other) const;
    // The same request, answered the same.
    bool SameExchange(const Call& other) const;
};

// "57 +1.203417 worker call WritePageBlock 0 64 data:... 32 -> = 1".
std::string FormatCall(const Call& call, Data data);
// "EraseSector 0 9 -> 0 = 1": the operation and its exchange, for messages.
std::string DescribeCall(const Call& call);
// Reads one line of calls; false (with `error`) when it is none.
bool ParseCall(const std::string& line, Call& call, std::string& error);

struct Recording {
    Data data = Data::Full;
    std::vector<std::pair<std::string, std::string>> header;  // key, value
    std::vector<Call> calls;  // with the recorder's lines, in the file's order
    std::string Header(const std::string& key) const;
};
// Reads a whole file's text; false (with `error`, naming the line) when it
// is not a traffic file this program reads.
bool ParseRecording(const std::string& text, Recording& recording, std::string& error);
// The title and header lines, the blank line included.
std::string FormatHeader(const std::vector<std::pair<std::string, std::string>>& header, Data data);

// ---- taking a call's arguments apart -----------------------------------------------------
// A pointer to const bytes is data (its count is the next argument), any
// other pointer an output, everything else an input.
namespace detail {
inline constexpr size_t kDataLimit = 4096;  // more is no request of this tool
template <typename T>
void TakeInput(Call& call, const uint8_t*& pending, T value) {
    if constexpr (std::is_same_v<T, const uint8_t*>) {
        call.hasData = true;
        pending = value;
    } else if constexpr (!std::is_pointer_v<T>) {
        call.in.push_back(static_cast<int64_t>(value));
        if (pending != nullptr) {
            const int64_t count = static_cast<int64_t>(value);
            const size_t n = count <= 0 ? 0
                             : count > static_cast<int64_t>(kDataLimit)
                                 ? kDataLimit
                                 : static_cast<size_t>(count);
            call.data.assign(pending, pending + n);
            pending = nullptr;
        }
    }
}
template <typename T>
void TakeOutput(Call& call, T value) {
    if constexpr (std::is_pointer_v<T> && !std::is_const_v<std::remove_pointer_t<T>>)
        call.out.push_back(value != nullptr ? static_cast<int64_t>(*value) : 0);
}
template <typename T>
void GiveOutput(const Call& call, size_t& index, T value) {
    if constexpr (std::is_pointer_v<T> && !std::is_const_v<std::remove_pointer_t<T>>) {
        if (value != nullptr && index < call.out.size())
            *value = static_cast<std::remove_pointer_t<T>>(call.out[index]);
        ++index;
    }
}
}  // namespace detail

// The request: the operation, its inputs and its data.
template <typename... A>
void TakeRequest(Call& call, int op, A... args) {
    call.op = op;
    const uint8_t* pending = nullptr;
    (detail::TakeInput(call, pending, args), ...);
    (void)pending;  // an operation without arguments
}
// The outputs the call wrote.
template <typename... A>
void TakeOutputs(Call& call, A... args) {
    (detail::TakeOutput(call, args), ...);
}
// Writes a recorded call's outputs where the caller wants them.
template <typename... A>
void GiveOutputs(const Call& call, A... args) {
    size_t index = 0;
    (detail::GiveOutput(call, index, args), ...);
    (void)index;
}

// The operations' indexes into kOperations: kOpenLink, kReadVersion, ...
enum OperationIndex {
#define QDX_INDEX(ord, name, params, args) k##name,
    QDX_OPERATIONS(QDX_INDEX)
#undef QDX_INDEX
};
// The index of an operation's name; -1 when there is none.
int OperationByName(const std::string& name);

// ---- capturing the calls of the program ----------------------------------------------------
// The device binding takes plain function pointers, so the capture is one
// per program, as the library is.
//
// Begins the program's capture: returns a table that calls `inner` and
// captures each call. The thread of the first call is the window thread.
DeviceLibrary Capture(const DeviceLibrary& inner);
// The table behind a captured one; `library` itself when it is not captured.
const DeviceLibrary& Bound(const DeviceLibrary& library);
// The table is the one Capture returned.
bool IsCaptured(const DeviceLibrary& library);

// From now on every call is kept until EndKeeping. Returns what precedes it:
// the program's first call and the polls since the last other call (a run
// of equal polls as its first and last).
std::vector<Call> BeginKeeping();
// The calls kept since BeginKeeping or the last Take.
std::vector<Call> Take();
// The rest, and back to keeping only what a next BeginKeeping returns.
std::vector<Call> EndKeeping();
// A line of the recorder's own between the calls.
void Mark(const std::string& text);

// The window thread's poll of the device: its calls are marked as polls.
class PollScope {
public:
    PollScope();
    ~PollScope();
    PollScope(const PollScope&) = delete;
    PollScope& operator=(const PollScope&) = delete;
};

}  // namespace device::traffic
