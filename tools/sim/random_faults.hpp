// Faults drawn at random for soak runs, the same ones for the same seed.
#pragma once

#include <optional>
#include <random>

#include "device_table.hpp"

class RandomFaults {
public:
    RandomFaults(double rate, unsigned seed) : rate(rate), generator(seed) {}

    // A fault for about `rate` of the calls; a bad check byte only for data.
    std::optional<Fault> draw(bool dataAnswer);

private:
    double rate;
    std::mt19937 generator;
};
