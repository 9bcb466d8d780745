// Reading a request's head: the verdict depends on the bytes, not on how
// many came at once, and the bound counts through the blank line.
#include <gtest/gtest.h>

#include <string>

#include "http_request.hpp"

namespace {
using State = HttpRequestRead::State;

struct RequestCase {
    const char* name;
    std::string received;
    State state;
    // Compared only when the state is complete; the other cases leave it empty.
    const char* path;
};

class RequestHead : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestHead, IsJudgedWhole) {
    const RequestCase& test = GetParam();
    // The bound of 32 is what the sizes in the table are chosen around, so change both together.
    HttpRequestRead read = readHttpRequest(test.received, 32);
    EXPECT_EQ(read.state, test.state);
    if (test.state == State::complete) {
        EXPECT_EQ(read.request.path, test.path);
    }
}

// A complete request of exactly `size` bytes, blank line included: 20 bytes of start, the filler,
// then 4 of ending, so 32 takes 8 times 'y'. A size below 24 would wrap the unsigned subtraction.
std::string padded(size_t size) {
    std::string start = "GET /m HTTP/1.1\r\nX: ";
    return start + std::string(size - start.size() - 4, 'y') + "\r\n\r\n";
}

// The query is cut from the path. Without a blank line, 35 bytes still count as incomplete and 36
// as too large. Case names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHead,
    testing::Values(
        RequestCase{"plain", "GET /metrics HTTP/1.1\r\n\r\n", State::complete, "/metrics"},
        RequestCase{"query", "HEAD /m?x=1 HTTP/1.0\r\n\r\n", State::complete, "/m"},
        RequestCase{"atBound", padded(32), State::complete, "/m"},
        RequestCase{"overBound", padded(33), State::tooLarge, ""},
        RequestCase{"overBoundWithoutEnd", std::string(36, 'G'), State::tooLarge, ""},
        RequestCase{"blankLineMayStillCome", std::string(35, 'G'), State::incomplete, ""},
        RequestCase{"noVersion", "GET /m\r\n\r\n", State::malformed, ""},
        RequestCase{"noTarget", "GET  HTTP/1.1\r\n\r\n", State::malformed, ""},
        RequestCase{"tls", "\x16\x03\x01\r\n\r\n", State::malformed, ""}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });
}  // namespace
