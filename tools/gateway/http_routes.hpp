// Which page answers a request: each path has a handler for GET (and HEAD,
// which gets the same answer without its body); any other method on it is
// 405 with Allow, any other path 404.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "http_answer.hpp"
#include "http_request.hpp"

class HttpRoutes {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    // Called before the server starts; the handler runs in its thread.
    void add(const std::string& path, Handler handler);

    // The answer's text for what a connection sent.
    std::string answer(const HttpRequestRead& read) const;

private:
    std::map<std::string, Handler> handlers;
};
