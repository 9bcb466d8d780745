// The gateway's HTTP server (GET /metrics, and any page added with route()),
// in a thread of its own, within fixed bounds: a few connections at a time
// (a new one pushes out the oldest, in whatever state it is), a request
// head of at most 8 KiB that must arrive within 2 s (else 431 or 408), and
// a bounded time to take the answer. A client that misbehaves costs those
// bounds and no more, and never the descriptors a bus needs to reopen its
// port. One request per connection; the answer closes it, after the rest
// of what the client sent has been read, so it sees the answer, not a reset.
//
// Why a server of our own: against 20 clients sending a byte a second,
// Debian 12's libraries let one scrape take 1.5 s (prometheus-cpp's civetweb
// exposer tuned to 16 threads), 54 s (libmicrohttpd 0.9.75) or over 120 s
// (prometheus-cpp with its defaults); this one, one poll over every
// connection, 1 ms. Prometheus scrapes on a timeout, so the exporter must
// never queue it behind slow clients.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "gateway_config.hpp"
#include "http_routes.hpp"
#include "metrics.hpp"

class MetricsServer {
public:
    explicit MetricsServer(const Metrics& metrics);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Another page beside /metrics; before start().
    void route(const std::string& path, HttpRoutes::Handler handler);

    // Binds (port 0 takes a free one) and serves, leaving room for
    // `reservedDescriptors` more open files in the process; throws when the
    // address is taken by anyone, this program included, or too few
    // descriptors are left.
    void start(const PrometheusConfig& listen, int reservedDescriptors);
    void stop();
    int port() const { return boundPort; }
    // True once the server thread has ended by itself (it logged why): the
    // gateway then stops, so that the service manager restarts it.
    bool failed() const { return serverFailed; }

private:
    void run();

    HttpRoutes routes;
    int listenFd = -1;
    int stopFd = -1;
    size_t maxConnections = 0;
    int boundPort = 0;
    std::atomic<bool> serverFailed{false};
    std::thread thread;
};
