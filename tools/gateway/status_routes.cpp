// The status page's two addresses.
#include "status_routes.hpp"

#include "status_json.hpp"
#include "status_page.hpp"

namespace {
// Wall-clock time in seconds, fraction included, for the status document; answer() times its reuse
// on the steady clock instead, which clock changes do not move.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

StatusRoutes::StatusRoutes(const StatusBoard& board, const Metrics& metrics)
    : board(board), metrics(metrics) {}

void StatusRoutes::addTo(MetricsServer& server) {
    server.route("/", [this](const HttpRequest&) { return answer(true); });
    server.route("/status.json", [this](const HttpRequest&) { return answer(false); });
}

HttpAnswer StatusRoutes::answer(bool isPage) {
    Made& made = isPage ? page : document;
    auto now = std::chrono::steady_clock::now();
    // The empty test forces the first build whatever the steady clock reads. After a build at 0
    // ms, a request at 99 ms gets the same text and one at 100 ms a new one. Page and JSON age
    // separately.
    if (made.body.empty() || now - made.at >= reuseFor) {
        made.body =
            board.show(metrics, [&](const GatewayConfig& config, const Metrics::Snapshot& figures,
                                    const StatusBoard::View& view) {
                nlohmann::ordered_json status = statusJson(config, figures, view, secondsNow());
                // With the replace handler, invalid UTF-8 in a string becomes a replacement
                // character; the default handler would throw.
                return isPage ? statusPage(status)
                              : status.dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace);
            });
        made.at = now;
    }
    HttpAnswer answer;
    answer.contentType = isPage ? "text/html; charset=utf-8" : "application/json";
    answer.body = made.body;
    return answer;
}
