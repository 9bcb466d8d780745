// The stream reader's intake from the terminal: non-blocking reads into
// streamBuffer, then at most one frame handed out.
#include <unistd.h>

#include "tty_device.hpp"

namespace {
// Reading goes on while the buffer holds no more than this many bytes.
constexpr size_t readAgainBelow = 32;
}  // namespace

int RS485TTYImpl::readData(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst,
                           size_t cap) {
    // VMIN = VTIME = 0: each read returns at once, with 0 when nothing waits.
    // A failed read ends the intake like an empty one.
    for (;;) {
        ssize_t got = read(fd, streamBuffer + streamFill, bufferSize - streamFill);
        if (got <= 0)
            break;
        streamFill += static_cast<size_t>(got);
        if (streamFill > readAgainBelow)
            break;
    }
    if (streamFill == 0)
        return 0;
    return takeStreamFrame(tag, frameNumberOut, dst, cap);
}
