// The gateway's state as one JSON document.
#include "status_json.hpp"

#include <cmath>

#include "line_load.hpp"
#include "reading.hpp"

using json = nlohmann::ordered_json;

namespace {
// Builds the status document from the configuration, the metrics and the board's view, three
// structures walked with the same indexes. statusJson calls busJson for each bus, which calls
// deviceJson, which calls pointJson, and `now` is handed down so that all ages are counted to one
// moment. The number of buses comes from the view and the numbers of devices and points from the
// configuration. What is not known goes out as null rather than as 0 or an empty string, and the
// keys keep the order written here because the type is ordered_json.
json timeOrNull(double secondsSinceEpoch) {
    if (secondsSinceEpoch <= 0)
        return nullptr;
    auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(secondsSinceEpoch));
    return isoTime(std::chrono::system_clock::time_point(since));
}

json textOrNull(const std::string& text) {
    if (text.empty())
        return nullptr;
    return text;
}

// Seconds to the millisecond: more digits say nothing about a poll.
double milliRounded(double seconds) {
    // 1.23456 becomes 1234.56, rounds to 1235 and gives 1.235.
    return std::round(seconds * 1000) / 1000;
}

json errorCounts(const std::map<std::string, uint64_t>& errors) {
    // Starting from an object makes an empty map come out as {} rather than null.
    json counts = json::object();
    for (const auto& [signal, count] : errors)
        counts[signal] = count;
    return counts;
}

// The histogram's counts by bucket, not cumulative: the last is above the
// last bound.
json roundTrips(const Metrics::RoundTrips& histogram) {
    json bounds = json::array();
    json counts = json::array();
    uint64_t below = 0;
    for (size_t i = 0; i < Metrics::roundTripBuckets.size(); ++i) {
        bounds.push_back(Metrics::roundTripBuckets[i]);
        // The histogram's counts are cumulative, so a bucket is its count less the one before: 3,
        // 5, 5 with a total of 6 gives 3, 2, 0 and then 1 above the last bound. The subtraction is
        // unsigned and needs counts that do not fall from one bucket to the next.
        counts.push_back(histogram.counts[i] - below);
        below = histogram.counts[i];
    }
    counts.push_back(histogram.count - below);
    return {
        {"le_s", bounds}, {"counts", counts}, {"count", histogram.count}, {"sum_s", histogram.sum}};
}

json pointJson(const PointConfig& config, const StatusBoard::PointView& point, uint64_t overruns,
               bool deviceOnline, double now) {
    // Null only until the first successful read; after a failed poll the last value is still
    // given, with the error beside it.
    json value = nullptr;
    if (point.known)
        value = config.kind == PointKind::data ? json(point.data) : json(point.value);
    json recent = json::array();
    // Each sample is a pair of time and value, the time relative to now: a reading from 2.5 s ago
    // has -2.5.
    for (const PointHistory::Sample& sample : point.recent)
        recent.push_back({milliRounded(sample.time - now), sample.value});
    return {{"name", config.name},
            {"kind", pointKindName(config.kind)},
            {"unit", config.unit},
            {"interval_ms", config.intervalMs},
            {"value", value},
            {"read_at", timeOrNull(point.readAt)},
            {"age_s", point.readAt > 0 ? json(milliRounded(now - point.readAt)) : json(nullptr)},
            {"stale", pointStale(point, config, deviceOnline, now)},
            {"error", textOrNull(point.error)},
            {"overruns", overruns},
            {"recent", recent}};
}

json deviceJson(const DeviceConfig& config, const StatusBoard::DeviceView& device,
                const Metrics::DeviceFigures& figures, double now) {
    json points = json::array();
    double lastSuccess = 0;
    for (size_t p = 0; p < config.points.size(); ++p) {
        points.push_back(
            pointJson(config.points[p], device.points[p], figures.overruns[p], device.online, now));
        // The newest read among the points stands for the device; 0 remains when none was read,
        // and timeOrNull makes that null.
        lastSuccess = std::max(lastSuccess, device.points[p].readAt);
    }
    uint64_t errorCount = 0;
    for (const auto& [signal, count] : figures.errors)
        errorCount += count;
    return {{"name", config.name},
            {"address", config.address},
            {"online", device.online},
            {"since", timeOrNull(device.since)},
            {"last_success", timeOrNull(lastSuccess)},
            {"error_count", errorCount},
            {"errors", errorCounts(figures.errors)},
            {"points", points}};
}

json busJson(const BusConfig& config, const StatusBoard::BusView& bus,
             const Metrics::BusFigures& figures, double now) {
    json devices = json::array();
    // The metrics count errors by device, so the bus's figures are summed here by signal: 2 on one
    // device and 3 on another give 5.
    std::map<std::string, uint64_t> errors;
    for (size_t d = 0; d < config.devices.size(); ++d) {
        devices.push_back(deviceJson(config.devices[d], bus.devices[d], figures.devices[d], now));
        for (const auto& [signal, count] : figures.devices[d].errors)
            errors[signal] += count;
    }
    // A port that was not tried yet gets a text of its own, since its empty problem would
    // otherwise go out as null, as for an open port.
    std::string problem = bus.open ? "" : bus.tried ? bus.problem : "not opened yet";
    // A negative busyShare means not measured yet and becomes null, so that it cannot be taken for
    // the 0 of an idle bus.
    return {{"name", config.name},
            {"port", config.port},
            {"speed_kbit_s", config.speed},
            {"open", bus.open},
            {"problem", textOrNull(problem)},
            {"since", timeOrNull(bus.since)},
            {"line_load",
             {{"estimate", lineLoad(config)},
              {"busy", bus.busyShare >= 0 ? json(bus.busyShare) : json(nullptr)}}},
            {"exchanges", figures.exchanges},
            {"errors", errorCounts(errors)},
            {"round_trip", roundTrips(figures.roundTrips)},
            {"commands", errorCounts(figures.commands)},
            {"devices", devices}};
}
}  // namespace

bool pointStale(const StatusBoard::PointView& point, const PointConfig& config, bool deviceOnline,
                double now) {
    // An interval of 5000 ms allows 11 s, twice the interval and a second; one of 100 ms allows
    // 1.2 s, most of it the added second.
    double longest = 2 * config.intervalMs / 1000.0 + 1;
    // The age is only one of the reasons: a failed last poll or an offline device makes a value
    // stale at once, however recent it is.
    return !point.known || !deviceOnline || !point.error.empty() || now - point.readAt > longest;
}

json statusJson(const GatewayConfig& config, const Metrics::Snapshot& metrics,
                const StatusBoard::View& view, double now) {
    // Stays null when no broker is configured, which the page's mqtt format shows as off.
    json mqtt = nullptr;
    if (config.mqtt)
        mqtt = {{"broker", config.mqtt->host + ":" + std::to_string(config.mqtt->port)},
                {"connected", metrics.connected},
                {"problem", metrics.connected ? json(nullptr) : textOrNull(metrics.mqttProblem)},
                {"queue_length", metrics.queued},
                {"dropped", metrics.dropped}};
    json buses = json::array();
    // Runs over the view's buses, not the configuration's: the view is empty while the metrics
    // belong to another configuration, and indexing metrics.buses by this one could then leave its
    // range.
    for (size_t b = 0; b < view.buses.size(); ++b)
        buses.push_back(busJson(config.buses[b], view.buses[b], metrics.buses[b], now));
    return {{"gateway",
             {{"name", config.name},
              {"version", TARVEX_VERSION},
              {"now", timeOrNull(now)},
              {"started_at", timeOrNull(metrics.startTime)},
              {"uptime_s", milliRounded(now - metrics.startTime)},
              {"config_file", view.configFile},
              {"config_loaded_at", timeOrNull(view.loadedAt)},
              {"mqtt", mqtt},
              {"json_lines",
               {{"enabled", config.jsonLines},
                {"problem",
                 config.jsonLines ? textOrNull(metrics.jsonLinesProblem) : json(nullptr)}}}}},
            {"buses", buses}};
}
