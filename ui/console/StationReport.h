// qdx-update-cli report: the yield of a folder's station logs, per day, per
// station and per firmware file: devices, first-pass yield, devices that
// needed another Update, retries per stage, failures by stage and by their
// last Red line, median and 95th-percentile duration.
#pragma once

#include <string>

namespace ui::console {

// Reads every "station-*.jsonl" of `folder`. Lines that are damaged or not
// the station log's are skipped and counted. `json`: one object on one line.
// False when the folder cannot be listed (`text` then says why).
bool StationReport(const std::string& folder, bool json, std::string& text);

}  // namespace ui::console
