// Reading an HTTP request's head.
#include "http_request.hpp"

// Looks for the blank line that ends the head, checks the bound, then splits the request line into
// method, target and path. It keeps nothing between calls, so each call needs all bytes from the
// start. Header fields are not examined.
HttpRequestRead readHttpRequest(std::string_view received, size_t bound) {
    HttpRequestRead read;
    const std::string_view blankLine = "\r\n\r\n";
    size_t end = received.find(blankLine);
    if (end == std::string_view::npos) {
        // Three bytes more may still be the start of a blank line in bound.
        if (received.size() > bound + blankLine.size() - 1)
            read.state = HttpRequestRead::State::tooLarge;
        return read;
    }
    if (end + blankLine.size() > bound) {
        read.state = HttpRequestRead::State::tooLarge;
        return read;
    }
    std::string_view line = received.substr(0, received.find("\r\n"));
    size_t methodEnd = line.find(' ');
    size_t targetEnd =
        methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
    // The first test also catches a line without spaces, since targetEnd is then npos too.
    if (methodEnd == 0 || targetEnd == std::string_view::npos || targetEnd == methodEnd + 1 ||
        line.compare(targetEnd + 1, 5, "HTTP/") != 0) {
        read.state = HttpRequestRead::State::malformed;
        return read;
    }
    read.state = HttpRequestRead::State::complete;
    read.request.method = std::string(line.substr(0, methodEnd));
    read.request.target = std::string(line.substr(methodEnd + 1, targetEnd - methodEnd - 1));
    // "/a?b=1" gives "/a"; without a '?' the whole target is the path.
    read.request.path = read.request.target.substr(0, read.request.target.find('?'));
    return read;
}
