// The gateway's counters and gauges in the Prometheus text format.
#include "metrics.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "exchange.hpp"
#include "process_metrics.hpp"

namespace {
std::string labelValue(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return '"' + escaped + '"';
}

std::string number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    // The shortest text that reads back as the same double: 0.0002, not
    // 0.00020000000000000001.
    char text[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value)
            break;
    }
    return text;
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a failed request is counted as: the named signals other than those
// that mean a send was done, and a failed system call.
std::vector<std::string> errorNames() {
    std::vector<std::string> names;
    for (int code : Signal::codes())
        if (sendOutcome(code) != BaseRS485::DONE)
            names.push_back(Signal::abbrev(code));
    names.push_back("system");
    return names;
}

// A remote command's outcomes: done, busy, a failure as above, or refused
// before it was sent (the port was not open, the payload was refused, the
// command came retained, too many were waiting).
std::vector<std::string> commandResults() {
    std::vector<std::string> results = {"DONE", "BUSY"};
    for (const std::string& error : errorNames())
        if (error != Signal::abbrev(SignalCode::ACW))
            results.push_back(error);
    for (const char* refusal : {"refused", "refused_payload", "refused_retained", "queue_full"})
        results.push_back(refusal);
    return results;
}

void header(std::ostringstream& out, const char* name, const char* type, const char* help) {
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}
}  // namespace

Metrics::Metrics(const GatewayConfig& config)
    : config(&config), buses(busStates(config)), startTime(secondsSinceEpoch()) {}

void Metrics::follow(const GatewayConfig& reloaded) {
    std::vector<std::unique_ptr<BusState>> states = busStates(reloaded);
    std::lock_guard<std::mutex> guard(lock);
    config = &reloaded;
    buses = std::move(states);
}

std::vector<std::unique_ptr<Metrics::BusState>> Metrics::busStates(const GatewayConfig& config) {
    std::vector<std::unique_ptr<BusState>> buses;
    // Every counter is there at 0 from the start, for every label set it
    // can have, so that rate() and increase() see its first event.
    std::vector<std::string> errors = errorNames();
    for (const BusConfig& bus : config.buses) {
        auto owned = std::make_unique<BusState>();
        BusFigures& state = owned->figures;
        bool commands = false;
        for (const DeviceConfig& device : bus.devices) {
            DeviceState deviceState;
            deviceState.points.resize(device.points.size());
            for (const std::string& error : errors)
                deviceState.errors[error] = 0;
            state.devices.push_back(deviceState);
            commands = commands || !device.commands.empty();
        }
        if (commands)
            for (const std::string& result : commandResults())
                state.commands[result] = 0;
        buses.push_back(std::move(owned));
    }
    return buses;
}

void Metrics::exchanges(size_t bus, uint64_t count) {
    onBus(bus, [&](BusFigures& figures) { figures.exchanges += count; });
}

void Metrics::roundTrip(size_t bus, double seconds) {
    onBus(bus, [&](BusFigures& figures) {
        Histogram& histogram = figures.roundTrips;
        for (size_t i = 0; i < roundTripBuckets.size(); ++i)
            if (seconds <= roundTripBuckets[i])
                ++histogram.counts[i];
        ++histogram.count;
        histogram.sum += seconds;
    });
}

void Metrics::error(size_t bus, size_t device, const std::string& signal) {
    onBus(bus, [&](BusFigures& figures) { ++figures.devices[device].errors[signal]; });
}

void Metrics::pointAnswered(size_t bus, size_t device, size_t point, std::optional<double> value) {
    double now = secondsSinceEpoch();
    onBus(bus, [&](BusFigures& figures) {
        PointState& state = figures.devices[device].points[point];
        state.lastSuccess = now;
        if (value) {
            state.known = true;
            state.value = *value;
        }
    });
}

void Metrics::deviceUp(size_t bus, size_t device, bool up) {
    onBus(bus, [&](BusFigures& figures) { figures.devices[device].up = up; });
}

void Metrics::overruns(size_t bus, size_t device, size_t point, uint64_t count) {
    onBus(bus,
          [&](BusFigures& figures) { figures.devices[device].points[point].overruns += count; });
}

void Metrics::commandDone(size_t bus, const std::string& result) {
    onBus(bus, [&](BusFigures& figures) { ++figures.commands[result]; });
}

void Metrics::mqttDropped(uint64_t count) {
    std::lock_guard<std::mutex> guard(lock);
    dropped += count;
}

void Metrics::mqttQueued(size_t length) {
    std::lock_guard<std::mutex> guard(lock);
    queued = length;
}

void Metrics::mqttConnected(bool isConnected) {
    std::lock_guard<std::mutex> guard(lock);
    connected = isConnected;
}

std::string Metrics::render() const {
    std::lock_guard<std::mutex> guard(lock);
    // Each bus as it is at one moment, copied under its lock so that the
    // text is made without holding up the bus.
    std::vector<BusFigures> shown;
    for (const std::unique_ptr<BusState>& bus : buses) {
        std::lock_guard<std::mutex> busGuard(bus->lock);
        shown.push_back(bus->figures);
    }
    std::ostringstream out;
    auto busLabel = [&](size_t b) { return "bus=" + labelValue(config->buses[b].name); };
    auto deviceLabels = [&](size_t b, size_t d) {
        return busLabel(b) + ",device=" + labelValue(config->buses[b].devices[d].name);
    };
    auto pointLabels = [&](size_t b, size_t d, size_t p) {
        return deviceLabels(b, d) +
               ",point=" + labelValue(config->buses[b].devices[d].points[p].name);
    };

    header(out, "tarvex_point_value", "gauge",
           "Last value read from a point (raw * scale + offset).");
    for (size_t b = 0; b < shown.size(); ++b)
        for (size_t d = 0; d < shown[b].devices.size(); ++d)
            for (size_t p = 0; p < shown[b].devices[d].points.size(); ++p) {
                const PointState& state = shown[b].devices[d].points[p];
                const PointConfig& point = config->buses[b].devices[d].points[p];
                // An offline device's last value is not current: its series
                // goes (Prometheus marks it stale); the time of the last
                // good reading stays.
                if (state.known && shown[b].devices[d].up && point.kind != PointKind::data)
                    out << "tarvex_point_value{" << pointLabels(b, d, p)
                        << ",unit=" << labelValue(point.unit) << "} " << number(state.value)
                        << '\n';
            }

    header(out, "tarvex_point_last_success_timestamp_seconds", "gauge",
           "When the point last gave a good reading, in seconds since the Unix epoch.");
    for (size_t b = 0; b < shown.size(); ++b)
        for (size_t d = 0; d < shown[b].devices.size(); ++d)
            for (size_t p = 0; p < shown[b].devices[d].points.size(); ++p) {
                const PointState& state = shown[b].devices[d].points[p];
                if (state.lastSuccess > 0)
                    out << "tarvex_point_last_success_timestamp_seconds{" << pointLabels(b, d, p)
                        << "} " << number(state.lastSuccess) << '\n';
            }

    header(out, "tarvex_exchanges_total", "counter", "Requests sent on the bus.");
    for (size_t b = 0; b < shown.size(); ++b)
        out << "tarvex_exchanges_total{" << busLabel(b) << "} " << shown[b].exchanges << '\n';

    header(out, "tarvex_errors_total", "counter",
           "Failed requests by device and signal (DSC, EER, ..., or system).");
    for (size_t b = 0; b < shown.size(); ++b)
        for (size_t d = 0; d < shown[b].devices.size(); ++d)
            for (const auto& [signal, count] : shown[b].devices[d].errors)
                out << "tarvex_errors_total{" << deviceLabels(b, d)
                    << ",signal=" << labelValue(signal) << "} " << count << '\n';

    header(out, "tarvex_round_trip_seconds", "histogram", "Time of one exchange on the bus.");
    for (size_t b = 0; b < shown.size(); ++b) {
        const Histogram& histogram = shown[b].roundTrips;
        for (size_t i = 0; i < roundTripBuckets.size(); ++i)
            out << "tarvex_round_trip_seconds_bucket{" << busLabel(b) << ",le=\""
                << number(roundTripBuckets[i]) << "\"} " << histogram.counts[i] << '\n';
        out << "tarvex_round_trip_seconds_bucket{" << busLabel(b) << ",le=\"+Inf\"} "
            << histogram.count << '\n';
        out << "tarvex_round_trip_seconds_sum{" << busLabel(b) << "} " << number(histogram.sum)
            << '\n';
        out << "tarvex_round_trip_seconds_count{" << busLabel(b) << "} " << histogram.count << '\n';
    }

    header(out, "tarvex_device_up", "gauge", "1 while the device answers, 0 while it is offline.");
    for (size_t b = 0; b < shown.size(); ++b)
        for (size_t d = 0; d < shown[b].devices.size(); ++d)
            out << "tarvex_device_up{" << deviceLabels(b, d) << "} "
                << (shown[b].devices[d].up ? 1 : 0) << '\n';

    header(out, "tarvex_point_overruns_total", "counter",
           "Deadlines of a point missed because the bus could not keep its interval.");
    for (size_t b = 0; b < shown.size(); ++b)
        for (size_t d = 0; d < shown[b].devices.size(); ++d)
            for (size_t p = 0; p < shown[b].devices[d].points.size(); ++p)
                out << "tarvex_point_overruns_total{" << pointLabels(b, d, p) << "} "
                    << shown[b].devices[d].points[p].overruns << '\n';

    header(out, "tarvex_commands_total", "counter", "Remote commands by outcome.");
    for (size_t b = 0; b < shown.size(); ++b)
        for (const auto& [result, count] : shown[b].commands)
            out << "tarvex_commands_total{" << busLabel(b) << ",result=" << labelValue(result)
                << "} " << count << '\n';

    header(out, "tarvex_mqtt_queue_dropped_total", "counter",
           "Readings dropped, oldest first, while the broker was away and the queue was full.");
    out << "tarvex_mqtt_queue_dropped_total " << dropped << '\n';
    if (config->mqtt) {
        header(out, "tarvex_mqtt_queue_length", "gauge", "Messages waiting for the broker.");
        out << "tarvex_mqtt_queue_length " << queued << '\n';
        header(out, "tarvex_mqtt_connected", "gauge", "1 while connected to the broker.");
        out << "tarvex_mqtt_connected " << (connected ? 1 : 0) << '\n';
    }
    renderProcessMetrics(out, startTime);
    return out.str();
}
