// The status page's two addresses on the metrics server: / and /status.json.
#pragma once

#include <optional>
#include <string>

#include "metrics.hpp"
#include "status_board.hpp"

struct StatusAnswer {
    const char* contentType;
    std::string body;
};

// The answer for `path` (without its query), or nothing when the path is
// not the status page's.
std::optional<StatusAnswer> statusAnswer(const std::string& path, const StatusBoard& board,
                                         const Metrics& metrics);
