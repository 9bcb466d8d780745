// Cutting the bytes read from the master side into request frames.
#pragma once

#include <functional>

#include "device_table.hpp"

// Most bytes a request frame may take before its END: the longest request
// escaped in full is 259 bytes, so a longer run has lost its END.
constexpr size_t requestLimit = 512;

class RequestReader {
public:
    // Called with the frame as received and whether it reached its END.
    using FrameHandler = std::function<void(const Bytes& raw, bool terminated)>;

    void feed(const unsigned char* bytes, size_t count, const FrameHandler& handle);

private:
    Bytes frame;
    bool skippingToEnd = false;
};
