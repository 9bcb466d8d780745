// The gateway's counters and gauges, one registry for every bus, rendered in
// the Prometheus text format. Updated from the bus threads, read by the
// HTTP server's thread. The families, their labels, the histogram and the
// text are prometheus-cpp's (its core library: the registry and the text
// serializer); what the series say and when they are there is ours.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway_config.hpp"

class Metrics {
public:
    explicit Metrics(const GatewayConfig& config);
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;
    // The buses of a reloaded configuration, their figures from 0; the
    // gateway's own (MQTT, the process) go on. `reloaded` outlives the
    // registry or the next follow().
    void follow(const GatewayConfig& reloaded);

    void exchanges(size_t bus, uint64_t count);
    void roundTrip(size_t bus, double seconds);
    void error(size_t bus, size_t device, const std::string& signal);
    // A good reading of a point, with its value unless it is a data point.
    void pointAnswered(size_t bus, size_t device, size_t point, std::optional<double> value);
    void deviceUp(size_t bus, size_t device, bool up);
    void overruns(size_t bus, size_t device, size_t point, uint64_t count);
    void commandDone(size_t bus, const std::string& result);
    void mqttDropped(uint64_t count);
    void mqttQueued(size_t length);
    void mqttConnected(bool connected);
    // Why the broker is not connected, as the log says it; empty once it is.
    void mqttProblem(const std::string& why);
    // What kept readings from standard output last, as the log says it.
    void jsonLinesProblem(const std::string& why);

    std::string render() const;

    static constexpr std::array<double, 10> roundTripBuckets = {0.0002, 0.0005, 0.001, 0.002, 0.005,
                                                                0.01,   0.02,   0.05,  0.1,   0.5};

    // The figures of one moment, for the status page.
    struct RoundTrips {
        std::array<uint64_t, roundTripBuckets.size()> counts{};  // cumulative, as Prometheus
        uint64_t count = 0;
        double sum = 0;
    };
    struct DeviceFigures {
        bool up = false;
        std::map<std::string, uint64_t> errors;
        std::vector<uint64_t> overruns;  // by point
    };
    struct BusFigures {
        uint64_t exchanges = 0;
        RoundTrips roundTrips;
        std::map<std::string, uint64_t> commands;
        std::vector<DeviceFigures> devices;
    };
    // Every figure as it is at one moment, of the configuration `config`.
    struct Snapshot {
        const GatewayConfig* config = nullptr;
        std::vector<BusFigures> buses;
        uint64_t dropped = 0;
        size_t queued = 0;
        bool connected = false;
        std::string mqttProblem;
        std::string jsonLinesProblem;
        double startTime = 0;
    };
    Snapshot snapshot() const;

private:
    struct Families;
    struct BusSeries;

    std::unique_ptr<BusSeries> busSeries(const GatewayConfig& config, size_t bus);
    void removeBuses();
    void followMqtt(const GatewayConfig& config);
    // Runs `update` on a bus's series under its lock.
    template <typename Update>
    void onBus(size_t bus, Update update);

    std::unique_ptr<Families> families;
    // The set of buses, which changes only while no bus runs; the lock
    // keeps it, and the configuration it is of, for snapshot().
    mutable std::mutex busesLock;
    const GatewayConfig* config;
    std::vector<std::unique_ptr<BusSeries>> buses;
    mutable std::mutex problemLock;
    std::string problem;
    std::string jsonLinesTrouble;
    double startTime;
};
