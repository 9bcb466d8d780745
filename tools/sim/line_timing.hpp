// How long bytes take on the virtual line: without a line speed they move at
// once, as a pseudo-terminal moves them; with one, as many bits per byte as
// the library's line uses.
#pragma once

#include <chrono>
#include <cstddef>

#include "line_rate.hpp"

struct LineTiming {
    double bitsPerSecond = 0;  // 0: no line speed, bytes go out at once
    std::chrono::microseconds turnaround{0};
    bool echo = false;  // every request comes back before its reply

    std::chrono::nanoseconds byteTime() const {
        if (bitsPerSecond <= 0)
            return std::chrono::nanoseconds(0);
        return std::chrono::nanoseconds(
            static_cast<long long>(characterBits * 1e9 / bitsPerSecond));
    }
    std::chrono::nanoseconds wireTime(size_t bytes) const {
        return std::chrono::nanoseconds(byteTime().count() *
                                        static_cast<std::chrono::nanoseconds::rep>(bytes));
    }
};
