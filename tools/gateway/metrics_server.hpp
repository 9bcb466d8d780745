// GET /metrics over HTTP, in a thread of its own, within fixed bounds: a few
// connections at a time (a new one pushes out the oldest that has not sent
// its request yet), a small request that must arrive within a short time,
// and a bounded time to take the answer. A client that misbehaves costs
// those bounds and no more, and never the descriptors a bus needs to reopen
// its port. One request per connection; the answer closes it.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "gateway_config.hpp"
#include "metrics.hpp"

class MetricsServer {
public:
    explicit MetricsServer(const Metrics& metrics);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds (port 0 takes a free one) and serves, leaving room for
    // `reservedDescriptors` more open files in the process; throws when the
    // address is taken by anyone, this program included, or too few
    // descriptors are left.
    void start(const PrometheusConfig& listen, int reservedDescriptors);
    void stop();
    int port() const { return boundPort; }

private:
    void run();

    const Metrics& metrics;
    int listenFd = -1;
    int stopFd = -1;
    size_t maxConnections = 0;
    int boundPort = 0;
    std::thread thread;
};
