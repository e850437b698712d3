/*
 * Builds the yield report: each station-*.jsonl file in the folder is read line by line, and each
 * line Take accepts becomes an Update filed under its day, station and firmware file. Count turns
 * each group into Figures. The groups come out in key order because std::map sorts the tuples, and
 * each gives one JSON row and one block of text. The text is always built and is replaced by the
 * JSON dump when `json` is set. Rejected lines and unreadable files are counted as skipped and do
 * not stop the report.
 */
#include "ui/console/StationReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "platform/UserFiles.h"
#include "record/StationLog.h"

namespace ui::console {
namespace {

using Json = nlohmann::ordered_json;

// One accepted log line. `started` stays text: its first ten characters name the group's day, and
// whole strings are compared to put a device's updates in order. `attempts` holds one count per
// stage, indexed like record::kStationStageNames.
struct Update {
    std::string started, serial, result, lastRed;
    double seconds = 0;
    std::array<int64_t, record::kStationStages> attempts{};
};

// (day, station, firmware file)
using Key = std::tuple<std::string, std::string, std::string>;

// Fills `key` and `u` from one JSON line, or returns false when anything is missing or of the
// wrong type. Parse runs without exceptions, so bad JSON gives a discarded value that fails
// is_object. `result` must be exactly OK or ERROR, and every stage needs an integer count in
// `attempts`. Only `firmware_file` may be absent, which leaves an empty name in the key.
bool Take(const std::string& line, Key& key, Update& u) {
    const Json e = Json::parse(line, nullptr, false);
    if (!e.is_object()) return false;
    const auto text = [&e](const char* name, std::string& out) {
        const auto it = e.find(name);
        if (it == e.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    std::string computer, firmware;
    if (!text("started", u.started) || u.started.size() < 10 || !text("computer", computer) ||
        !text("serial", u.serial) || !text("result", u.result) || !text("last_red", u.lastRed))
        return false;
    if (u.result != "OK" && u.result != "ERROR") return false;
    text("firmware_file", firmware);
    const auto seconds = e.find("seconds");
    const auto attempts = e.find("attempts");
    if (seconds == e.end() || !seconds->is_number() || attempts == e.end() ||
        !attempts->is_object())
        return false;
    u.seconds = seconds->get<double>();
    for (int i = 0; i < record::kStationStages; ++i) {
        const auto a = attempts->find(record::kStationStageNames[i]);
        if (a == attempts->end() || !a->is_number_integer()) return false;
        u.attempts[static_cast<size_t>(i)] = a->get<int64_t>();
    }
    key = {u.started.substr(0, 10), computer, firmware};
    return true;
}

// Nearest rank on a sorted copy, or 0 for no values, with no interpolation. With ten values and p
// 0.95 the rank is ceil(9.5) = 10, the largest. With four values and p 0.5 it is 2, the lower of
// the middle pair. The max with 1 keeps p 0 at the first value.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // The nearest rank: the smallest value with at least p of them at or below it.
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

struct Figures {
    int devices = 0, firstPassOk = 0, neededAnother = 0, updates = 0, failures = 0;
    std::array<int64_t, record::kStationStages> retries{};
    std::map<std::string, int> failedStage, lastRed;
    double median = 0, p95 = 0;
};

// Counts one group. The stable sort by start text puts each device's updates in time order,
// keeping file order for equal starts, so a device's first entry in byDevice is its first update.
// A device is first-pass OK when that update ended OK. It needed another when it failed first but
// a later update ended OK. A device that never ended OK counts in neither.
Figures Count(std::vector<Update> updates) {
    std::stable_sort(updates.begin(), updates.end(),
                     [](const Update& a, const Update& b) { return a.started < b.started; });
    Figures f;
    std::map<std::string, std::vector<const Update*>> byDevice;
    std::vector<double> seconds;
    int unknown = 0;
    for (const Update& u : updates) {
        ++f.updates;
        seconds.push_back(u.seconds);
        // A device whose serial number was never told counts on its own.
        byDevice[u.serial.empty() ? "?" + std::to_string(++unknown) : u.serial].push_back(&u);
        // A stage started three times gives two retries; one start, or none, gives none.
        for (size_t i = 0; i < u.attempts.size(); ++i)
            f.retries[i] += std::max<int64_t>(u.attempts[i] - 1, 0);
        if (u.result == "OK") continue;
        ++f.failures;
        // The stage it failed in: the last one it started.
        std::string stage = "before any stage";
        // Later stages overwrite earlier ones, so the order of kStationStageNames decides which
        // stage a failure is charged to.
        for (size_t i = 0; i < u.attempts.size(); ++i)
            if (u.attempts[i] > 0) stage = record::kStationStageNames[i];
        ++f.failedStage[stage];
        ++f.lastRed[u.lastRed.empty() ? "(none)" : u.lastRed];
    }
    f.devices = static_cast<int>(byDevice.size());
    for (const auto& [serial, list] : byDevice) {
        if (list.front()->result == "OK") {
            ++f.firstPassOk;
        } else if (std::any_of(list.begin(), list.end(),
                               [](const Update* u) { return u->result == "OK"; })) {
            ++f.neededAnother;
        }
    }
    f.median = Percentile(seconds, 0.5);
    f.p95 = Percentile(seconds, 0.95);
    return f;
}

std::string Fixed(double value, const char* format = "%.1f") {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

bool StationReport(const std::string& folder, bool json, std::string& text) {
    std::vector<std::string> names = platform::ListFiles(folder);
    // Files are read in sorted name order, and only names that begin with station- and end with
    // .jsonl are taken.
    std::sort(names.begin(), names.end());
    std::map<Key, std::vector<Update>> groups;
    int logs = 0, skipped = 0;
    for (const std::string& name : names) {
        if (name.rfind("station-", 0) != 0 || name.size() < 6 ||
            name.compare(name.size() - 6, 6, ".jsonl") != 0)
            continue;
        ++logs;
        std::string all;
        // A file that ReadFileText refuses (the limit passed is 1 << 30 bytes) adds one to the
        // same skipped count that bad lines use.
        if (!platform::ReadFileText(platform::JoinPath(folder, name), all, size_t{1} << 30)) {
            ++skipped;
            continue;
        }
        // Splits on \n. A trailing \r is dropped so CRLF files read the same, and blank lines are
        // ignored without being counted as skipped.
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            Key key;
            Update u;
            if (Take(line, key, u))
                groups[key].push_back(std::move(u));
            else
                ++skipped;
        }
    }
    Json out = Json::object();
    out["folder"] = folder;
    out["logs"] = logs;
    out["skipped_lines"] = skipped;
    Json rows = Json::array();
    text = "Station logs in " + folder + ": " + std::to_string(logs) + " (" +
           std::to_string(skipped) + " lines skipped: damaged or not a station log's)\n";
    for (const auto& [key, updates] : groups) {
        const Figures f = Count(updates);
        const auto& [day, station, firmware] = key;
        Json row = Json::object();
        row["day"] = day;
        row["station"] = station;
        row["firmware_file"] = firmware;
        row["devices"] = f.devices;
        row["updates"] = f.updates;
        row["first_pass_ok"] = f.firstPassOk;
        // A fraction in JSON and a percentage in the text: 3 first-pass OK devices of 4 give 0.75
        // here and 75.0 % below.
        row["first_pass_yield"] = f.devices == 0 ? 0.0 : double(f.firstPassOk) / f.devices;
        row["needed_another_update"] = f.neededAnother;
        Json retries = Json::object();
        for (int i = 0; i < record::kStationStages; ++i)
            retries[record::kStationStageNames[i]] = f.retries[static_cast<size_t>(i)];
        row["retries"] = retries;
        row["failures"] = f.failures;
        row["failures_by_stage"] = f.failedStage;
        row["failures_by_last_red"] = f.lastRed;
        row["median_seconds"] = f.median;
        row["p95_seconds"] = f.p95;
        rows.push_back(row);

        // An empty firmware file name, from lines without firmware_file, shows as ?.
        text += "\n" + day + "  " + station + "  " + (firmware.empty() ? "?" : firmware) + "\n";
        text += "  devices " + std::to_string(f.devices) + ", updates " +
                std::to_string(f.updates) + ", first-pass yield " +
                Fixed(f.devices == 0 ? 0.0 : 100.0 * f.firstPassOk / f.devices) + " % (" +
                std::to_string(f.firstPassOk) + "), needed another Update " +
                std::to_string(f.neededAnother) + "\n";
        text += "  retries:";
        for (int i = 0; i < record::kStationStages; ++i)
            text += std::string(" ") + record::kStationStageNames[i] + " " +
                    std::to_string(f.retries[static_cast<size_t>(i)]);
        text += "\n  duration: median " + Fixed(f.median) + " s, 95th percentile " + Fixed(f.p95) +
                " s\n";
        text += "  failures " + std::to_string(f.failures) + "\n";
        for (const auto& [stage, n] : f.failedStage)
            text += "    in " + stage + ": " + std::to_string(n) + "\n";
        for (const auto& [line, n] : f.lastRed)
            text += "    last Red line \"" + line + "\": " + std::to_string(n) + "\n";
    }
    out["groups"] = rows;
    if (json) text = out.dump() + "\n";
    return true;
}

}  // namespace ui::console
