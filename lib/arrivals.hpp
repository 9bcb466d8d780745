// Bytes heard outside an exchange (found waiting when a call starts, or while
// the line falls quiet), split into frames and told apart: a signal, a data
// frame with its header, or something broken. Pure, for tests without a line.
#pragma once

#include <array>
#include <cstddef>

#include "frame.hpp"
#include "reply.hpp"
#include "reply_judge.hpp"

class Arrivals {
public:
    enum class Kind { signal, data, broken };
    struct Frame {
        Kind kind;
        Header header;  // of a data frame
    };

    // Takes `count` bytes in; calls seen(Frame) for each frame they complete.
    template <typename Seen>
    void take(const unsigned char* bytes, size_t count, Seen seen) {
        for (size_t i = 0; i < count; ++i) {
            unsigned char byte = bytes[i];
            if (byte == Slip::END) {
                // Leading END bytes are fill.
                if (kept > 0 && !overlong)
                    seen(finish());
                kept = 0;
                overlong = false;
            } else if (kept < buffer.size()) {
                buffer[kept++] = byte;
            } else if (!overlong) {
                // Longer than any frame: broken, and the rest up to its
                // END is skipped.
                overlong = true;
                seen(Frame{Kind::broken, {0, 0}});
            }
        }
    }
    // Part of a frame has come without its END.
    bool midFrame() const { return kept > 0 && !overlong; }
    // Forgets a frame begun: what follows starts afresh.
    void clear() {
        kept = 0;
        overlong = false;
    }

private:
    Frame finish();
    std::array<unsigned char, replyLimit> buffer{};
    size_t kept = 0;
    bool overlong = false;
};
