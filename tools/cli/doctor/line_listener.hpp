// Listening to a port beyond the library's reply window: what came back
// after a request, and when, for doctor's echo and late-reply checks.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

using SteadyClock = std::chrono::steady_clock;

struct HeardPiece {
    double atMs;  // after the moment listening was measured from
    std::vector<unsigned char> bytes;
};

// Everything one read brought, in order.
using Heard = std::vector<HeardPiece>;

// Reads what arrives on `fd` until `until`, or until `enough` says what was
// heard is complete. A stop request (Ctrl-C) throws Interrupted.
Heard listen(int fd, SteadyClock::time_point since, SteadyClock::time_point until,
             const std::function<bool(const Heard&)>& enough);

// The heard bytes run together.
std::vector<unsigned char> heardBytes(const Heard& heard);
// When the byte at `index` of the heard bytes arrived; negative when none did.
double arrivalMs(const Heard& heard, size_t index);
