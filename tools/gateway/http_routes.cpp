// Answering a request by its path.
#include "http_routes.hpp"

// Keeps one handler per path and turns a read request into the full text of its answer. Requests
// that could not be read are refused first, then unknown paths, then other methods. Adding a path
// again replaces its handler.
void HttpRoutes::add(const std::string& path, Handler handler) {
    handlers[path] = std::move(handler);
}

std::string HttpRoutes::answer(const HttpRequestRead& read) const {
    switch (read.state) {
    case HttpRequestRead::State::tooLarge:
        return httpAnswerText(plainAnswer(431, "request too large\n"), true);
    case HttpRequestRead::State::malformed:
    // An incomplete request is refused as well, so ask only once no more bytes are awaited.
    case HttpRequestRead::State::incomplete:
        return httpAnswerText(plainAnswer(400, "not an HTTP request\n"), true);
    case HttpRequestRead::State::complete:
        break;
    }
    const HttpRequest& request = read.request;
    bool head = request.method == "HEAD";
    auto found = handlers.find(request.path);
    if (found == handlers.end()) {
        std::string paths;
        for (const auto& [path, handler] : handlers)
            paths += (paths.empty() ? "" : ", ") + path;
        return httpAnswerText(plainAnswer(404, "not found; this server has " + paths + "\n"),
                              !head);
    }
    if (request.method != "GET" && !head) {
        HttpAnswer refusal = plainAnswer(405, "only GET or HEAD " + request.path + "\n");
        refusal.headers.emplace_back("Allow", "GET, HEAD");
        return httpAnswerText(refusal, true);
    }
    // The handler runs for HEAD too, so its header fields match those of GET.
    return httpAnswerText(found->second(request), !head);
}
