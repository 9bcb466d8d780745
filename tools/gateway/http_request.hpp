// What a connection has sent so far, read as one HTTP/1.x request: the
// request line and headers up to their blank line, within a bound that
// holds however the bytes arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct HttpRequest {
    std::string method;
    std::string target;  // as sent, with its query
    std::string path;    // the target without its query
};

struct HttpRequestRead {
    enum class State { incomplete, complete, tooLarge, malformed };
    State state = State::incomplete;
    HttpRequest request;  // when complete
};

// `received` is every byte so far; a request whose head (through its blank
// line) is longer than `bound` is tooLarge, whether or not its end came.
HttpRequestRead readHttpRequest(std::string_view received, size_t bound);
