// The status page's two addresses on the metrics server: / and /status.json.
#pragma once

#include <chrono>
#include <string>

#include "http_answer.hpp"
#include "metrics.hpp"
#include "metrics_server.hpp"
#include "status_board.hpp"

class StatusRoutes {
public:
    StatusRoutes(const StatusBoard& board, const Metrics& metrics);

    // Serves / and /status.json on `server`, before it starts; this object
    // outlives the server's thread.
    void addTo(MetricsServer& server);

private:
    // A text made at most this long ago is given again: many open pages
    // then cost the buses' locks no more than a few.
    static constexpr auto reuseFor = std::chrono::milliseconds(100);
    struct Made {
        std::string body;
        std::chrono::steady_clock::time_point at{};
    };

    // Called from the server's one thread.
    HttpAnswer answer(bool page);

    const StatusBoard& board;
    const Metrics& metrics;
    Made page;
    Made document;
};
