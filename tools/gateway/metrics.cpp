// The gateway's counters and gauges, kept in a prometheus-cpp registry.
#include "metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <map>
#include <sstream>

#include "exchange.hpp"
#include "process_metrics.hpp"

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::Labels;

namespace {
// Uses the wall clock, not a steady one, because the results are exported as Unix timestamps; they
// jump when the system time is set.
double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a failed request is counted as: the named signals other than those
// that mean a send was done, and a failed system call.
std::vector<std::string> errorNames() {
    // These names become the `signal` labels and the keys of each device's error map, so error()
    // can count only what is listed here.
    std::vector<std::string> names;
    for (int code : Signal::codes())
        if (sendOutcome(code) != BaseRS485::DONE)
            names.push_back(Signal::abbrev(code));
    // Stands beside the signal names for failures that have no signal code.
    names.push_back("system");
    return names;
}

// A remote command's outcomes: done, busy, a failure as above, or refused
// before it was sent (the port was not open, the gateway stopped or
// reloaded, the payload was refused, the command came retained, too many
// were waiting).
std::vector<std::string> commandResults() {
    std::vector<std::string> results = {"DONE", "BUSY"};
    // Shares the request failures so that both lists grow together when a signal is added; ACW
    // alone is left out.
    for (const std::string& error : errorNames())
        if (error != Signal::abbrev(SignalCode::ACW))
            results.push_back(error);
    for (const char* refusal : {"refused", "refused_payload", "refused_retained", "queue_full"})
        results.push_back(refusal);
    return results;
}
}  // namespace

// Owns the registry and, through it, every family and series. The registry has to stay the first
// member: the references below are initialised through it in order of declaration and stay valid
// as long as it lives.
struct Metrics::Families {
    prometheus::Registry registry;
    Family<Gauge>& pointValue = prometheus::BuildGauge()
                                    .Name("tarvex_point_value")
                                    .Help("Last value read from a point (raw * scale + offset).")
                                    .Register(registry);
    Family<Gauge>& lastSuccess =
        prometheus::BuildGauge()
            .Name("tarvex_point_last_success_timestamp_seconds")
            .Help("When the point last gave a good reading, in seconds since the Unix epoch.")
            .Register(registry);
    Family<Counter>& exchanges = prometheus::BuildCounter()
                                     .Name("tarvex_exchanges_total")
                                     .Help("Requests sent on the bus.")
                                     .Register(registry);
    Family<Counter>& errors =
        prometheus::BuildCounter()
            .Name("tarvex_errors_total")
            .Help("Failed requests by device and signal (DSC, EER, ..., or system).")
            .Register(registry);
    // The bucket bounds are not set here; prometheus-cpp takes them with each Add(), in
    // busSeries().
    Family<Histogram>& roundTrips = prometheus::BuildHistogram()
                                        .Name("tarvex_round_trip_seconds")
                                        .Help("Time of one exchange on the bus.")
                                        .Register(registry);
    Family<Gauge>& deviceUp = prometheus::BuildGauge()
                                  .Name("tarvex_device_up")
                                  .Help("1 while the device answers, 0 while it is offline.")
                                  .Register(registry);
    Family<Counter>& overruns =
        prometheus::BuildCounter()
            .Name("tarvex_point_overruns_total")
            .Help("Deadlines of a point missed because the bus could not keep its interval.")
            .Register(registry);
    Family<Counter>& commands = prometheus::BuildCounter()
                                    .Name("tarvex_commands_total")
                                    .Help("Remote commands by outcome.")
                                    .Register(registry);
    Family<Counter>& mqttDropped =
        prometheus::BuildCounter()
            .Name("tarvex_mqtt_queue_dropped_total")
            .Help(
                "Readings dropped, oldest first, while the broker was away and the queue was "
                "full.")
            .Register(registry);
    Family<Gauge>& mqttQueued = prometheus::BuildGauge()
                                    .Name("tarvex_mqtt_queue_length")
                                    .Help("Messages waiting for the broker.")
                                    .Register(registry);
    Family<Gauge>& mqttConnected = prometheus::BuildGauge()
                                       .Name("tarvex_mqtt_connected")
                                       .Help("1 while connected to the broker.")
                                       .Register(registry);
    // Has no labels and is there with or without [mqtt], so it needs no null test, unlike the two
    // gauges below. It must stay declared after mqttDropped, which it is made from.
    Counter& dropped = mqttDropped.Add({});
    // With [mqtt] only.
    Gauge* queued = nullptr;
    // Set and cleared together with `queued`; followMqtt() tests only that one to learn whether
    // both exist.
    Gauge* connected = nullptr;
};

// One bus's handles into the families, laid out like its configuration: devices[d].points[p]
// belongs to the same positions there. The raw pointers own nothing. They are valid until the
// series is removed from its family, so removal and forgetting the pointer go together.
struct Metrics::BusSeries {
    struct Point {
        // Kept because the value and last success series are added later than busSeries(), and
        // have to carry the same bus, device and point.
        Labels labels;
        // Held apart from `labels`, since only the value series carries it.
        std::string unit;
        bool hasValue = false;  // not a data point
        std::optional<double> value;
        Gauge* shown = nullptr;  // while the device is up and the value known
        // Null until the first good reading, so a point that was never read has no series instead
        // of a timestamp of 0, which would read as 1970.
        Gauge* lastSuccess = nullptr;
        Counter* overruns = nullptr;
    };
    struct Device {
        Gauge* up = nullptr;
        bool isUp = false;
        std::map<std::string, Counter*> errors;
        std::vector<Point> points;
    };
    // Guards the plain fields, such as isUp and value, and the pointers that come and go. One lock
    // per bus keeps the bus threads from waiting for each other.
    std::mutex lock;
    Counter* exchanges = nullptr;
    Histogram* roundTrips = nullptr;
    // Empty when no device of the bus has commands.
    std::map<std::string, Counter*> commands;
    std::vector<Device> devices;
};

template <typename Update>
void Metrics::onBus(size_t bus, Update update) {
    // Reads `buses` without busesLock, which holds only because the set of buses never changes
    // while a bus runs. The index is not checked: it must be a bus position of the current
    // configuration.
    std::lock_guard<std::mutex> guard(buses[bus]->lock);
    update(*buses[bus]);
}

// Keeps a pointer to `config`, not a copy, so the caller's object has to outlive this one or the
// next follow(). `families` is declared before the other members, so it exists when the body adds
// series to it.
Metrics::Metrics(const GatewayConfig& config)
    : families(std::make_unique<Families>()), config(&config), startTime(secondsSinceEpoch()) {
    for (size_t b = 0; b < config.buses.size(); ++b)
        buses.push_back(busSeries(config, b));
    followMqtt(config);
}

// Defined here, where Families and BusSeries are complete; the header only declares them, and
// unique_ptr cannot delete an incomplete type.
Metrics::~Metrics() = default;

std::unique_ptr<Metrics::BusSeries> Metrics::busSeries(const GatewayConfig& config, size_t b) {
    // Every counter is there at 0 from the start, for every label set it
    // can have, so that rate() and increase() see its first event.
    const BusConfig& bus = config.buses[b];
    auto series = std::make_unique<BusSeries>();
    Labels busLabels{{"bus", bus.name}};
    series->exchanges = &families->exchanges.Add(busLabels);
    series->roundTrips = &families->roundTrips.Add(
        busLabels, Histogram::BucketBoundaries(roundTripBuckets.begin(), roundTripBuckets.end()));
    bool commands = false;
    for (const DeviceConfig& device : bus.devices) {
        Labels deviceLabels{{"bus", bus.name}, {"device", device.name}};
        BusSeries::Device state;
        // A new gauge stands at 0, so a device counts as offline until deviceUp() says otherwise.
        state.up = &families->deviceUp.Add(deviceLabels);
        for (const std::string& error : errorNames()) {
            Labels labels = deviceLabels;
            labels["signal"] = error;
            state.errors[error] = &families->errors.Add(labels);
        }
        for (const PointConfig& point : device.points) {
            BusSeries::Point pointState;
            pointState.labels = deviceLabels;
            pointState.labels["point"] = point.name;
            pointState.unit = point.unit;
            pointState.hasValue = point.kind != PointKind::data;
            pointState.overruns = &families->overruns.Add(pointState.labels);
            // Moving the state is harmless to its pointers: the metrics they point to belong to
            // the families and stay where they are.
            state.points.push_back(std::move(pointState));
        }
        series->devices.push_back(std::move(state));
        commands = commands || !device.commands.empty();
    }
    // One device with commands is enough to give the whole bus its command series, as these are
    // labelled by bus and result, not by device.
    if (commands)
        for (const std::string& result : commandResults())
            series->commands[result] =
                &families->commands.Add({{"bus", bus.name}, {"result", result}});
    return series;
}

// Takes each series out of its family, which destroys it, and then drops the handles, which dangle
// from that moment. follow() calls this with busesLock held.
void Metrics::removeBuses() {
    for (const std::unique_ptr<BusSeries>& bus : buses) {
        families->exchanges.Remove(bus->exchanges);
        families->roundTrips.Remove(bus->roundTrips);
        for (const auto& [result, counter] : bus->commands)
            families->commands.Remove(counter);
        for (const BusSeries::Device& device : bus->devices) {
            families->deviceUp.Remove(device.up);
            for (const auto& [signal, counter] : device.errors)
                families->errors.Remove(counter);
            for (const BusSeries::Point& point : device.points) {
                families->overruns.Remove(point.overruns);
                // These two are added only on demand, so they may be null here; the others were
                // set in busSeries().
                if (point.lastSuccess)
                    families->lastSuccess.Remove(point.lastSuccess);
                if (point.shown)
                    families->pointValue.Remove(point.shown);
            }
        }
    }
    buses.clear();
}

// Acts only when MQTT appears or disappears. If both the old and the new configuration have it,
// neither branch runs and the gauges keep their values across the reload.
void Metrics::followMqtt(const GatewayConfig& config) {
    if (config.mqtt && !families->queued) {
        families->queued = &families->mqttQueued.Add({});
        families->connected = &families->mqttConnected.Add({});
    } else if (!config.mqtt && families->queued) {
        families->mqttQueued.Remove(families->queued);
        families->mqttConnected.Remove(families->connected);
        families->queued = families->connected = nullptr;
    }
}

void Metrics::follow(const GatewayConfig& reloaded) {
    // No bus runs now.
    std::lock_guard<std::mutex> guard(busesLock);
    config = &reloaded;
    // The old series have to go first: Add() returns the existing metric for labels already
    // present, so a bus that kept its name would go on from its old count and then lose the series
    // to the removal.
    removeBuses();
    for (size_t b = 0; b < reloaded.buses.size(); ++b)
        buses.push_back(busSeries(reloaded, b));
    followMqtt(reloaded);
}

void Metrics::exchanges(size_t bus, uint64_t count) {
    onBus(bus, [&](BusSeries& series) { series.exchanges->Increment(static_cast<double>(count)); });
}

void Metrics::roundTrip(size_t bus, double seconds) {
    onBus(bus, [&](BusSeries& series) { series.roundTrips->Observe(seconds); });
}

void Metrics::error(size_t bus, size_t device, const std::string& signal) {
    onBus(bus, [&](BusSeries& series) {
        // Looked up with find() because operator[] would insert a null pointer for an unknown
        // name; such a signal is not counted. The device index is not checked.
        auto found = series.devices[device].errors.find(signal);
        if (found != series.devices[device].errors.end())
            found->second->Increment();
    });
}

namespace {
// An offline device's last value is not current: its series goes
// (Prometheus marks it stale) and comes back with the next good reading.
template <typename Point>
void showValue(Family<Gauge>& family, Point& point, bool deviceUp) {
    // Adds or removes the series only when `wanted` and `shown` disagree, so repeated calls in the
    // same state merely set the value. The point's type is a template parameter because BusSeries
    // is private to Metrics and cannot be named here.
    bool wanted = deviceUp && point.value;
    if (wanted && !point.shown) {
        Labels labels = point.labels;
        labels["unit"] = point.unit;
        point.shown = &family.Add(labels);
    } else if (!wanted && point.shown) {
        family.Remove(point.shown);
        point.shown = nullptr;
    }
    if (point.shown)
        point.shown->Set(*point.value);
}
}  // namespace

void Metrics::pointAnswered(size_t bus, size_t device, size_t point, std::optional<double> value) {
    // Taken before the lock, so a wait for it does not shift the time of the reading.
    double now = secondsSinceEpoch();
    onBus(bus, [&](BusSeries& series) {
        BusSeries::Device& state = series.devices[device];
        BusSeries::Point& pointState = state.points[point];
        // The time of the last good reading stays while the device is away.
        if (!pointState.lastSuccess)
            pointState.lastSuccess = &families->lastSuccess.Add(pointState.labels);
        pointState.lastSuccess->Set(now);
        // Data points and answers without a value still move the timestamp above, but leave
        // `value` alone.
        if (value && pointState.hasValue)
            pointState.value = value;
        // The reading may come before the device is reported up: a first value of 21.5 is then
        // only stored, and deviceUp() with true creates the series at 21.5.
        showValue(families->pointValue, pointState, state.isUp);
    });
}

// Besides its own gauge this decides which value series exist: going down removes those of all the
// device's points at once.
void Metrics::deviceUp(size_t bus, size_t device, bool up) {
    onBus(bus, [&](BusSeries& series) {
        BusSeries::Device& state = series.devices[device];
        state.isUp = up;
        state.up->Set(up ? 1 : 0);
        for (BusSeries::Point& point : state.points)
            showValue(families->pointValue, point, up);
    });
}

void Metrics::overruns(size_t bus, size_t device, size_t point, uint64_t count) {
    onBus(bus, [&](BusSeries& series) {
        series.devices[device].points[point].overruns->Increment(static_cast<double>(count));
    });
}

// A result without a counter is ignored, as is every result on a bus that has no commands.
void Metrics::commandDone(size_t bus, const std::string& result) {
    onBus(bus, [&](BusSeries& series) {
        auto found = series.commands.find(result);
        if (found != series.commands.end())
            found->second->Increment();
    });
}

// Needs none of the locks here, since the counter is never replaced and prometheus-cpp makes its
// updates atomic.
void Metrics::mqttDropped(uint64_t count) {
    families->dropped.Increment(static_cast<double>(count));
}

// Does nothing without [mqtt], when the gauge does not exist; mqttConnected() does the same.
void Metrics::mqttQueued(size_t length) {
    if (families->queued)
        families->queued->Set(static_cast<double>(length));
}

void Metrics::mqttConnected(bool isConnected) {
    if (families->connected)
        families->connected->Set(isConnected ? 1 : 0);
}

// Uses a lock of its own, so reporting a problem never waits for a snapshot that is walking the
// buses.
void Metrics::mqttProblem(const std::string& why) {
    std::lock_guard<std::mutex> guard(problemLock);
    problem = why;
}

void Metrics::jsonLinesProblem(const std::string& why) {
    std::lock_guard<std::mutex> guard(problemLock);
    jsonLinesTrouble = why;
}

// Copies the figures out so that the caller works without locks. busesLock is taken first, then
// one bus lock at a time; code that needs both must keep that order, or the two could deadlock.
Metrics::Snapshot Metrics::snapshot() const {
    Snapshot taken;
    {
        std::lock_guard<std::mutex> guard(problemLock);
        taken.mqttProblem = problem;
        taken.jsonLinesProblem = jsonLinesTrouble;
    }
    taken.startTime = startTime;
    auto count = [](const Counter* counter) { return static_cast<uint64_t>(counter->Value()); };
    std::lock_guard<std::mutex> guard(busesLock);
    // Only the pointer is copied, so the snapshot must not be used once that configuration is
    // gone.
    taken.config = config;
    taken.dropped = count(&families->dropped);
    taken.queued = families->queued ? static_cast<size_t>(families->queued->Value()) : 0;
    taken.connected = families->connected && families->connected->Value() > 0;
    for (const std::unique_ptr<BusSeries>& bus : buses) {
        std::lock_guard<std::mutex> busGuard(bus->lock);
        BusFigures figures;
        figures.exchanges = count(bus->exchanges);
        prometheus::ClientMetric trips = bus->roundTrips->Collect();
        // prometheus-cpp adds a last bucket for everything above the bounds, which is not copied.
        // A trip of 0.003 s counts in the buckets from 0.005 up, indexes 4 to 9; one of 0.7 s is
        // in none of them and shows only in sample_count.
        for (size_t i = 0; i < roundTripBuckets.size(); ++i)
            figures.roundTrips.counts[i] = trips.histogram.bucket[i].cumulative_count;
        figures.roundTrips.count = trips.histogram.sample_count;
        figures.roundTrips.sum = trips.histogram.sample_sum;
        for (const auto& [result, counter] : bus->commands)
            figures.commands[result] = count(counter);
        for (const BusSeries::Device& device : bus->devices) {
            DeviceFigures shown;
            shown.up = device.isUp;
            for (const auto& [signal, counter] : device.errors)
                shown.errors[signal] = count(counter);
            // Pushed in configuration order, so the position is the point's index.
            for (const BusSeries::Point& point : device.points)
                shown.overruns.push_back(count(point.overruns));
            figures.devices.push_back(std::move(shown));
        }
        taken.buses.push_back(std::move(figures));
    }
    return taken;
}

// Collects from the registry alone and takes neither busesLock nor a bus lock, leaving the locking
// to prometheus-cpp. The process figures are not in the registry: they are made afresh for each
// call and appended.
std::string Metrics::render() const {
    std::vector<prometheus::MetricFamily> collected = families->registry.Collect();
    for (prometheus::MetricFamily& family : processMetrics(startTime))
        collected.push_back(std::move(family));
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, collected);
    return out.str();
}
