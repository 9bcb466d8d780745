// GET /metrics over HTTP.
#include "metrics_server.hpp"

#include <httplib.h>

#include <stdexcept>

MetricsServer::MetricsServer(const Metrics& metrics)
    : metrics(metrics), server(std::make_unique<httplib::Server>()) {
    server->Get("/metrics", [&metrics](const httplib::Request&, httplib::Response& response) {
        response.set_content(metrics.render(), "text/plain; version=0.0.4; charset=utf-8");
    });
}

MetricsServer::~MetricsServer() {
    stop();
}

void MetricsServer::start(const PrometheusConfig& listen) {
    if (listen.port == 0) {
        boundPort = server->bind_to_any_port(listen.host);
        if (boundPort <= 0)
            throw std::runtime_error("cannot listen on " + listen.host);
    } else {
        if (!server->bind_to_port(listen.host, listen.port))
            throw std::runtime_error("cannot listen on " + listen.host + ":" +
                                     std::to_string(listen.port));
        boundPort = listen.port;
    }
    thread = std::thread([this] { server->listen_after_bind(); });
}

void MetricsServer::stop() {
    if (!thread.joinable())
        return;
    server->stop();
    thread.join();
}
