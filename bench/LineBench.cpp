// A production line of 20 simulated devices on virtual time: the operator
// takes each device away some seconds after its update ended and plugs in
// the next one half a second later. Prints the line's devices per hour
// against the sum of the updates' own durations: the difference is the line's
// own overhead (the swap, the wait for the device to go away and the next to
// answer). Deterministic: virtual time, the same figures on every machine.
//   line_bench [SWAP_SECONDS]   the operator's swap time (default 3)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/Harness.h"
#include "ui/console/ConsoleRun.h"

int main(int argc, char** argv) {
    constexpr int kDevices = 20;
    const double swapSeconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    sim::Config config;
    for (int i = 0; i < kDevices; ++i)
        config.lineSerials.push_back(0x10000u + static_cast<uint32_t>(i));
    config.lineSwapUs = static_cast<int64_t>(swapSeconds * 1e6);
    config.lineGapUs = 500'000;
    testing_support::Harness h(config);
    ui::console::Options options;
    options.command = ui::console::Command::Update;
    options.repeat = true;
    ui::console::Output output;
    std::string err;
    output.out = [](const std::string&) {};
    output.err = [&err](const std::string& text) { err += text; };
    output.nowMs = [] { return sim::Instance().NowUs() / 1000; };
    const auto wallStart = std::chrono::steady_clock::now();
    const int64_t start = sim::Instance().NowUs();
    int64_t lastEndUs = start;
    size_t devices = 0;
    {
        ui::console::ConsoleRun run(h.engine, options, output,
                                    (h.folder.path() / "records").string());
        if (!run.Start()) return 1;
        for (int tick = 0; tick < 20 * 60 * 60 && !run.ended(); ++tick) {
            if (!testing_support::WaitWhileWorkerRuns(h.engine)) return 1;
            sim::Instance().Advance(int64_t{update::kTickPeriodMs} * 1000);
            run.Tick();
            if (run.lineDevices().size() != devices) {
                devices = run.lineDevices().size();
                lastEndUs = sim::Instance().NowUs();
                if (devices == kDevices) break;
            }
        }
        double sum = 0;
        int ok = 0;
        for (const ui::console::DeviceResult& d : run.lineDevices()) {
            sum += d.seconds;
            ok += d.result == "OK";
        }
        const double line = static_cast<double>(lastEndUs - start) / 1e6;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        std::printf("line of %zu devices (%d OK), swap time %.1f s\n", devices, ok, swapSeconds);
        std::printf("  line time      %8.1f s  -> %6.1f devices per hour\n", line,
                    line > 0 ? static_cast<double>(devices) * 3600.0 / line : 0.0);
        std::printf("  sum of updates %8.1f s  -> %6.1f devices per hour at no overhead\n", sum,
                    sum > 0 ? static_cast<double>(devices) * 3600.0 / sum : 0.0);
        std::printf("  line overhead  %8.1f s  (%.1f s a device, %.1f %% of the line)\n",
                    line - sum, devices > 0 ? (line - sum) / static_cast<double>(devices) : 0.0,
                    line > 0 ? 100.0 * (line - sum) / line : 0.0);
        std::printf("  wall time      %8.1f s\n", wall);
        run.Interrupt();
    }
    return devices == kDevices ? 0 : 1;
}
