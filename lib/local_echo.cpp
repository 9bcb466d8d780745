// Comparing what comes back first with the frame just written.
#include "local_echo.hpp"

#include <cstring>

EchoMatcher::EchoMatcher(const unsigned char* frame, size_t length)
    : frame(frame), length(length) {}

size_t EchoMatcher::strip(unsigned char* bytes, size_t count) {
    if (mismatch)
        return 0;
    size_t taken = 0;
    while (taken < count && matched < length) {
        if (bytes[taken] != frame[matched]) {
            mismatch = true;
            return 0;
        }
        ++taken;
        ++matched;
    }
    // Without an echo to take, a clean exchange's bytes stay where they are.
    if (taken > 0)
        std::memmove(bytes, bytes + taken, count - taken);
    return count - taken;
}
