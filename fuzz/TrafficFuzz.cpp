// Fuzzes the reading of a device traffic file, which comes from the field:
// any text is read or refused without a fault, and every call of a file
// that was read is written back as a line that reads as the same call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "device/Traffic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    device::traffic::Recording recording;
    std::string error;
    if (!device::traffic::ParseRecording(text, recording, error)) {
        if (error.empty()) std::abort();  // a refusal says why
        return 0;
    }
    for (const device::traffic::Call& call : recording.calls) {
        const std::string line = device::traffic::FormatCall(call, recording.data);
        device::traffic::Call back;
        if (!device::traffic::ParseCall(line, back, error)) {
            std::fprintf(stderr, "written as \"%s\", not read back: %s\n", line.c_str(),
                         error.c_str());
            std::abort();
        }
        const bool same = call.op < 0 ? back.op < 0 && back.us == call.us && back.text == call.text
                                      : back.SameExchange(call) && back.seq == call.seq &&
                                            back.us == call.us && back.worker == call.worker &&
                                            back.poll == call.poll;
        if (!same) {
            std::fprintf(stderr, "\"%s\" reads as another call\n", line.c_str());
            std::abort();
        }
        (void)device::traffic::DescribeCall(call);
    }
    return 0;
}
