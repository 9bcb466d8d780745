// The stream reader's intake from the terminal: reads of what has arrived
// into streamBuffer, then at most one frame handed out.
#include <poll.h>
#include <unistd.h>

#include "tty_device.hpp"

namespace {
// Reading goes on while the buffer holds no more than this many bytes.
constexpr size_t readAgainBelow = 32;

// Whether a read would find bytes now. VMIN = VTIME = 0 make reads return
// at once on a serial terminal, but not on every terminal (a pseudo-terminal
// master ignores them), so the reader never reads without asking first.
bool bytesWaiting(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) != 0;
}
}  // namespace

int RS485TTYImpl::readData(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst,
                           size_t cap) {
    checkUse();
    // A failed read ends the intake like an empty one.
    while (streamFill < bufferSize && bytesWaiting(fd)) {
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
