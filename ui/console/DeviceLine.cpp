#include "ui/console/DeviceLine.h"

#include "ui/console/Arguments.h"

namespace ui::console {

void DeviceLine::Ended(DeviceResult device, int64_t serial) {
    devices_.push_back(std::move(device));
    lastSerial_ = serial;
    away_ = false;
}

void DeviceLine::CutShort(DeviceResult device) { devices_.push_back(std::move(device)); }

bool DeviceLine::NextAnswers(const Link& link) {
    // The device just updated answers until it is unplugged; one that only
    // dropped its link and came back shows the same serial number and is not
    // taken again.
    if (!away_) {
        away_ = link.away;
        return false;
    }
    return link.answering && (link.serial != lastSerial_ || link.inBootloader);
}

int DeviceLine::okCount() const {
    int good = 0;
    for (const DeviceResult& d : devices_) good += d.result == "OK" ? 1 : 0;
    return good;
}

int DeviceLine::ExitCode() const {
    bool cutShort = false;
    for (const DeviceResult& d : devices_) cutShort = cutShort || d.result == "interrupted";
    if (devices_.empty() || cutShort) return kExitInterrupted;
    return okCount() == static_cast<int>(devices_.size()) ? kExitOk : kExitUpdateError;
}

}  // namespace ui::console
