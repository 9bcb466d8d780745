// The gateway's counters and gauges, one registry for every bus, rendered in
// the Prometheus text format. Updated from the bus threads, read by the
// HTTP server's thread.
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

    std::string render() const;

    static constexpr std::array<double, 10> roundTripBuckets = {0.0002, 0.0005, 0.001, 0.002, 0.005,
                                                                0.01,   0.02,   0.05,  0.1,   0.5};

private:
    struct Histogram {
        std::array<uint64_t, roundTripBuckets.size()> counts{};
        uint64_t count = 0;
        double sum = 0;
    };
    struct PointState {
        bool known = false;
        double value = 0;
        // Seconds since the Unix epoch; 0 until the first good reading.
        double lastSuccess = 0;
        uint64_t overruns = 0;
    };
    struct DeviceState {
        bool up = false;
        std::map<std::string, uint64_t> errors;
        std::vector<PointState> points;
    };
    struct BusFigures {
        uint64_t exchanges = 0;
        Histogram roundTrips;
        std::map<std::string, uint64_t> commands;
        std::vector<DeviceState> devices;
    };
    // Each bus has a lock of its own, which its thread takes a few times a
    // reading: the buses never wait for each other, only for a scrape.
    struct BusState {
        mutable std::mutex lock;
        BusFigures figures;
    };

    static std::vector<std::unique_ptr<BusState>> busStates(const GatewayConfig& config);
    // Runs `update` on a bus's figures under its lock.
    template <typename Update>
    void onBus(size_t bus, Update update) {
        std::lock_guard<std::mutex> guard(buses[bus]->lock);
        update(buses[bus]->figures);
    }

    const GatewayConfig* config;
    // Guards the figures below and the set of buses, which changes only
    // while no bus runs.
    mutable std::mutex lock;
    std::vector<std::unique_ptr<BusState>> buses;
    uint64_t dropped = 0;
    size_t queued = 0;
    bool connected = false;
    double startTime;
};
