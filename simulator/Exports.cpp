// The simulated device library's exported operations (libQDX140.so by name,
// QDX140.dll by ordinal through its .def file). The device is set up on the
// first call from the QDX140_SIM scenario variable; the tool itself reads none.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "simulator/SimDevice.h"

namespace {

void TellUnfinished() {
    const std::string unfinished = sim::Instance().ReplayUnfinishedAtEnd();
    if (!unfinished.empty()) std::fprintf(stderr, "QDX140_SIM: %s\n", unfinished.c_str());
}

sim::Device& Configured() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim::Config config;
        config.virtualTime = false;
        config.callCostUs = 100;  // about what one USB round trip costs
        config.trace = false;
        config.jtagDrainBytesPerMs = 400;
        const char* scenario = std::getenv("QDX140_SIM");
        if (scenario != nullptr) {
            const std::string error = sim::ApplyScenario(config, scenario);
            if (!error.empty()) {
                std::fprintf(stderr, "QDX140_SIM: %s\n", error.c_str());
                std::fprintf(stderr, "QDX140_SIM takes these items, separated by commas:\n%s",
                             sim::ScenarioHelp().c_str());
            }
        }
        sim::Instance().Reset(config);
        // A replay that the program left before its end says so as the program ends.
        if (!config.replayFile.empty()) std::atexit(TellUnfinished);
    });
    return sim::Instance();
}

// A replay's first mismatch, on standard error as it happens.
int32_t Told(int32_t result) {
    static std::atomic<bool> told{false};
    if (!told.load(std::memory_order_relaxed) && !sim::Instance().config().replayFile.empty()) {
        const std::string mismatch = sim::Instance().ReplayMismatch();
        if (!mismatch.empty() && !told.exchange(true))
            std::fprintf(stderr, "QDX140_SIM: %s\n", mismatch.c_str());
    }
    return result;
}

}  // namespace

#if defined(_WIN32)
#define SIM_EXPORT extern "C"  // the .def file gives each its ordinal
#else
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define SIM_EXPORTED(ord, name, params, args)                                            \
    SIM_EXPORT int32_t QDX_CALL name params {                                            \
        return Told(sim::Playing(Configured(), sim::Op::name, &sim::Device::name) args); \
    }
QDX_OPERATIONS(SIM_EXPORTED)
#undef SIM_EXPORTED
