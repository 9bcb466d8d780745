// GET /metrics over HTTP, in a thread of its own.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "gateway_config.hpp"
#include "metrics.hpp"

namespace httplib {
class Server;
}

class MetricsServer {
public:
    explicit MetricsServer(const Metrics& metrics);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds (port 0 takes a free one) and serves; throws when it cannot bind.
    void start(const PrometheusConfig& listen);
    void stop();
    int port() const { return boundPort; }

private:
    const Metrics& metrics;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int boundPort = 0;
};
