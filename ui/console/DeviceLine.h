// update --repeat: a line of devices updated one after another. After each
// update the line waits for that device to go away, then for another one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui::console {

// One device of the line as its update ended.
struct DeviceResult {
    std::string serial;  // as in the record's name
    std::string result;  // "OK", "ERROR" or "interrupted"
    std::string record;  // the record's path, empty for none
    double seconds;      // the update's duration
};

class DeviceLine {
public:
    // What a tick shows of the link while the line waits.
    struct Link {
        bool away;          // the last poll found no device
        bool answering;     // a device answers that can be updated
        bool inBootloader;  // it runs its boot loader, which cannot tell its serial number
        int64_t serial;     // the last serial number the firmware told (-1: none yet)
    };

    // The device with the serial number `serial` has ended its update: the
    // line waits for it to go away.
    void Ended(DeviceResult device, int64_t serial);
    // The device's update was cut short; the line ends with it.
    void CutShort(DeviceResult device);
    // A device updated OK earlier in this run answers again and is left
    // alone: the line waits for it to go away.
    void Skipped();
    // The device with this serial number ended OK earlier in this run.
    bool UpdatedOk(int64_t serial) const;
    // The devices at the end of the line that did not end OK.
    int notOkInARow() const;
    // Each tick while the line waits: true once a device answers after the
    // link went down (another one, or the same one plugged in again).
    bool NextAnswers(const Link& link);

    const std::vector<DeviceResult>& devices() const { return devices_; }
    int okCount() const;
    // 0 when every device was OK, 1 when one was not, 3 when none was updated
    // or the last was cut short.
    int ExitCode() const;

private:
    std::vector<DeviceResult> devices_;
    bool away_ = false;
    std::vector<int64_t> okSerials_;
};

}  // namespace ui::console
