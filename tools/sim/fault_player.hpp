// Turning an answer's bytes and a fault into the timed writes that play it.
#pragma once

#include <chrono>
#include <vector>

#include "device_table.hpp"

struct TimedWrite {
    std::chrono::microseconds wait;  // silence before these bytes, after the previous write
    Bytes bytes;
};

// An empty list is silence, for a silent fault or an empty answer. Without a fault the list is one
// write, at once.
std::vector<TimedWrite> playFault(const Bytes& answer, const Fault& fault);

// `bytes` as writes of the given first sizes and then the rest, the first
// after `delayMs`, each later one `gapMs` after the one before.
std::vector<TimedWrite> splitIntoPieces(const Bytes& bytes, const std::vector<size_t>& pieces,
                                        int delayMs, int gapMs);
