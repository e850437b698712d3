/*
 * Builds the recorder before the logic, which writes through it; each tick runs the logic's timer,
 * writes the traffic, then checks the close.
 */
#include "ui/Session.h"

#include "record/CloseSummary.h"

namespace ui {

Session::Session(update::Engine& engine, WindowOps& window, std::string recordsFolder,
                 record::Clocks clocks)
    : engine_(engine),
      recorder_(engine, window, std::move(recordsFolder), std::move(clocks)),
      logic_(engine, recorder_) {}

bool Session::Tick() {
    logic_.OnTimer();
    recorder_.WriteTraffic();
    // The ended check keeps OnCloseDue from firing again on later ticks.
    if (logic_.closeDue() && !close_.ended()) close_.OnCloseDue();
    return close_.ended();
}

std::wstring Session::CutShortSummary() const {
    if (!recorder_.updating()) return L"";
    return record::CloseSummary(engine_, recorder_.lastLine());
}

}  // namespace ui
