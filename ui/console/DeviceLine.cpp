#include "ui/console/DeviceLine.h"

#include <algorithm>

#include "ui/console/Arguments.h"

namespace ui::console {

void DeviceLine::Ended(DeviceResult device, int64_t serial) {
    if (device.result == "OK" && serial >= 0) okSerials_.push_back(serial);
    devices_.push_back(std::move(device));
    away_ = false;
}

void DeviceLine::Skipped() { away_ = false; }

bool DeviceLine::UpdatedOk(int64_t serial) const {
    return serial >= 0 &&
           std::find(okSerials_.begin(), okSerials_.end(), serial) != okSerials_.end();
}

int DeviceLine::notOkInARow() const {
    int n = 0;
    for (auto it = devices_.rbegin(); it != devices_.rend() && it->result != "OK"; ++it) ++n;
    return n;
}

void DeviceLine::CutShort(DeviceResult device) { devices_.push_back(std::move(device)); }

bool DeviceLine::NextAnswers(const Link& link) {
    // The device just updated answers until it is unplugged. Whatever answers
    // after that is the next device, or the same one plugged in again (or
    // one that only dropped its link): the caller leaves one that ended OK in
    // this run alone unless asked to update it again.
    if (!away_) {
        away_ = link.away;
        return false;
    }
    return link.answering;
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
