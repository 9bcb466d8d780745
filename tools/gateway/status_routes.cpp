// The status page's two addresses.
#include "status_routes.hpp"

#include <chrono>

#include "status_json.hpp"
#include "status_page.hpp"

namespace {
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::optional<StatusAnswer> statusAnswer(const std::string& path, const StatusBoard& board,
                                         const Metrics& metrics) {
    bool page = path == "/";
    if (!page && path != "/status.json")
        return std::nullopt;
    std::string body = board.show(metrics, [&](const GatewayConfig& config,
                                               const Metrics::Snapshot& figures,
                                               const StatusBoard::View& view) {
        nlohmann::ordered_json status = statusJson(config, figures, view, secondsNow());
        return page ? statusPage(status)
                    : status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    });
    if (page)
        return StatusAnswer{"text/html; charset=utf-8", std::move(body)};
    return StatusAnswer{"application/json", std::move(body)};
}
