// Cutting a line's bytes into frames at END, as a listener hears them: a
// frame is every byte after the last frame up to and including its END.
// ENDs with nothing before them (idle fill, an END sent in front of a frame)
// stay with the frame that follows, so no byte of the line is lost.
#pragma once

#include <cstddef>
#include <vector>

#include "base_rs485.hpp"
#include "frame.hpp"

// Longest run a frame may take before its END: the longest payload and its
// check byte escaped in full. A longer run has lost its END: it is handed
// on, without one, once a byte beyond this shows it.
constexpr size_t longestLineFrame = maxFrameLength(BaseRS485::maxRequestLength);

class FrameCutter {
public:
    // Calls `frame(const std::vector<unsigned char>&)` for each frame that
    // ends in `bytes`; the rest is kept for the next call.
    template <typename Handler>
    void feed(const unsigned char* bytes, size_t count, Handler&& frame) {
        for (size_t i = 0; i < count; ++i) {
            unsigned char byte = bytes[i];
            pending.push_back(byte);
            if (byte == Slip::END) {
                if (pending.size() > leadingEnds + 1) {
                    frame(static_cast<const std::vector<unsigned char>&>(pending));
                    pending.clear();
                    leadingEnds = 0;
                } else {
                    ++leadingEnds;
                }
            } else if (pending.size() - leadingEnds > longestLineFrame) {
                frame(static_cast<const std::vector<unsigned char>&>(pending));
                pending.clear();
                leadingEnds = 0;
            }
        }
    }

    // The bytes of a frame not ended yet.
    const std::vector<unsigned char>& unfinished() const { return pending; }

private:
    std::vector<unsigned char> pending;
    size_t leadingEnds = 0;
};
