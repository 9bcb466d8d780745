// What the status page shows beyond the metrics: each point's last value,
// error and recent readings, when each device came or went, whether each
// bus has its port and why not, and which configuration runs. Fed as an
// output from the bus threads, read by the HTTP server's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway_config.hpp"
#include "metrics.hpp"
#include "outputs.hpp"
#include "point_history.hpp"

class StatusBoard : public Outputs {
public:
    StatusBoard(const GatewayConfig& config, std::string configFile);
    // The buses of a reloaded configuration, from nothing known; called
    // while no bus runs. `reloaded` outlives the board or the next follow().
    void follow(const GatewayConfig& reloaded);

    void reading(const Reading& reading) override;
    void availability(const BusConfig& bus, const DeviceConfig& device, bool online) override;
    void commandResult(const BusConfig&, const DeviceConfig&, const CommandConfig&,
                       const std::string&) override {}
    void portState(const BusConfig& bus, bool open, const std::string& why) override;

    // Times are seconds since the Unix epoch; 0 for never.
    struct PointView {
        bool known = false;  // a value (or data) has been read
        double value = 0;
        std::string data;  // data points: the bytes in hex
        double readAt = 0;
        double polledAt = 0;
        std::string error;  // of the last poll; empty when it was answered
        std::vector<PointHistory::Sample> recent;
    };
    struct DeviceView {
        bool online = false;
        double since = 0;
        std::vector<PointView> points;
    };
    struct BusView {
        bool tried = false;  // the port's opening has been tried
        bool open = false;
        std::string problem;  // why the port is not open
        double since = 0;
        // Share of the time the bus spent in exchanges over the last few
        // seconds; negative until it can be told.
        double busyShare = -1;
        std::vector<DeviceView> devices;
    };
    struct View {
        std::string configFile;
        double loadedAt = 0;
        std::vector<BusView> buses;  // empty while the metrics are of another configuration
    };
    using Render = std::function<std::string(const GatewayConfig& config,
                                             const Metrics::Snapshot& metrics, const View& view)>;
    // Renders the state of one moment with the metrics of the same moment.
    // The configuration stays alive meanwhile: a reload follows the board
    // before it drops the old one, and waits for the render.
    std::string show(const Metrics& metrics, const Render& render) const;

private:
    // Round-trip seconds summed on a bus, as sampled at a moment.
    struct BusySample {
        double time;
        double roundTripSum;
    };
    struct BusState {
        mutable std::mutex lock;
        BusView shown;
        std::vector<std::vector<PointHistory>> history;  // by device and point
        mutable std::vector<BusySample> busySamples;     // oldest first
    };
    static std::vector<std::unique_ptr<BusState>> busStates(const GatewayConfig& config,
                                                            double now);
    // The bus `bus` points to, or null when it is not of this configuration.
    BusState* stateOf(const BusConfig& bus) const;
    View view(const Metrics::Snapshot& metrics) const;

    std::string configFile;
    mutable std::mutex lock;  // guards the fields below
    const GatewayConfig* config;
    double loadedAt;
    std::vector<std::unique_ptr<BusState>> buses;
};
