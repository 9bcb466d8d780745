// Turning an answer's bytes and a fault into the timed writes that play it.
#pragma once

#include <vector>

#include "device_table.hpp"

struct TimedWrite {
    int waitMs;  // silence before these bytes, after the previous write
    Bytes bytes;
};

// An empty list is silence, for a silent fault or an empty answer. Without a fault the list is one
// write, at once.
std::vector<TimedWrite> playFault(const Bytes& answer, const Fault& fault);
