// One request written by doctor itself, and what came back within 500 ms:
// the request's own frame (an adapter that echoes), a reply, and how late.
#pragma once

#include <optional>
#include <vector>

#include "line_listener.hpp"

// Long enough for a latency timer of 16 ms or a slow device many times over;
// a device later than this is taken for one that does not answer.
constexpr int lateListenMs = 500;

struct LineAnswer {
    bool echoed = false;            // the request's frame came back first
    std::optional<double> replyMs;  // when a reply (behind any echo) began
    std::vector<unsigned char> heard;
};

// Flushes, writes the frame of `payload` on `fd`, drains and listens.
LineAnswer probeAnswer(int fd, const std::vector<unsigned char>& payload);
