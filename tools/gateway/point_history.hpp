// The last readings of one point, for the status page's small chart: a ring
// of fixed size, filled in place, so the memory a point costs is known when
// the configuration is loaded and never grows.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

class PointHistory {
public:
    struct Sample {
        double time;  // seconds since the Unix epoch
        double value;
    };
    static constexpr size_t capacity = 60;

    void add(double time, double value) {
        samples[next] = Sample{time, value};
        next = (next + 1) % capacity;
        if (count < capacity)
            ++count;
    }

    // Oldest first.
    std::vector<Sample> inOrder() const {
        std::vector<Sample> ordered;
        ordered.reserve(count);
        size_t first = (next + capacity - count) % capacity;
        for (size_t i = 0; i < count; ++i)
            ordered.push_back(samples[(first + i) % capacity]);
        return ordered;
    }

private:
    std::array<Sample, capacity> samples{};
    size_t next = 0;
    size_t count = 0;
};
