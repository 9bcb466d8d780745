// The stream reader's intake from the terminal: reads of what has arrived
// into streamBuffer, then at most one frame handed out.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "failed_call.hpp"
#include "tty_device.hpp"

namespace {
// Reading goes on while the buffer holds no more than this many bytes.
constexpr size_t readAgainBelow = 32;

// What a read would find now: bytes, or the end of the line (POLLHUP,
// POLLERR), or nothing. VMIN = VTIME = 0 make reads return at once on a
// serial terminal, but not on every terminal (a pseudo-terminal master
// ignores them), so the reader never reads without asking first.
short readable(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 0) < 0) {
        if (errno == EINTR)
            return 0;
        failCall();
    }
    return waiting.revents;
}
}  // namespace

int RS485TTYImpl::readData(unsigned& tag, unsigned& frameNumberOut, unsigned short* dst,
                           size_t cap) {
    checkUse();
    while (streamFill < streamBufferSize) {
        short events = readable(fd);
        if (events == 0)
            break;
        ssize_t got = read(fd, streamBuffer + streamFill, streamBufferSize - streamFill);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        // A device that went away (a pty's other side closed) reads as EIO,
        // a hung-up serial port as end of file: either is the line gone,
        // not a pause in the stream.
        if (got < 0)
            failCall();
        if (got == 0 && (events & (POLLHUP | POLLERR)) != 0)
            throw ErrFatal("Unexpected end of file");
        if (got == 0)
            break;
        streamFill += static_cast<size_t>(got);
        if (streamFill > readAgainBelow)
            break;
    }
    if (streamFill == 0)
        return 0;
    return takeStreamFrame(tag, frameNumberOut, dst, cap);
}
