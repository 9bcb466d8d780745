// What the soak watches for growth: resident memory and open descriptors.
#pragma once

#include <cstddef>

struct ProcessUsage {
    size_t residentKiB;
    size_t openDescriptors;

    static ProcessUsage now();
};
