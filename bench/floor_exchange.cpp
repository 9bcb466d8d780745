// The system calls of one exchange, and the line set up as the library sets it.
#include "floor_exchange.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {
constexpr unsigned char END = 0xC0;
constexpr size_t replyLimit = 128;
constexpr int replyWindowMs = 10;
}  // namespace

int floor_open(const char* path) {
    // Non-blocking once, so that no write can wait past a bound.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -errno;
    termios settings;
    if (tcgetattr(fd, &settings) < 0) {
        int error = errno;
        close(fd);
        return -error;
    }
    cfmakeraw(&settings);
    cfsetspeed(&settings, B115200);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) < 0) {
        int error = errno;
        close(fd);
        return -error;
    }
    return fd;
}

int floor_exchange(int fd, const unsigned char* request, int length, unsigned char* reply) {
    // The sequence a correct client must make: flush, write, drain, then
    // poll and read. The output queue is asked before the drain because
    // tcdrain has no time limit: a UART's write queues the frame even while
    // flow control holds the line, so only the queue tells a client that its
    // drain would wait for ever.
    int queued = 0;
    if (tcflush(fd, TCIFLUSH) < 0 || write(fd, request, static_cast<size_t>(length)) < 0 ||
        ioctl(fd, TIOCOUTQ, &queued) < 0 || tcdrain(fd) < 0)
        return -errno;
    size_t kept = 0;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, replyWindowMs);
        if (ready == 0)
            return 0;
        if (ready < 0)
            return -errno;
        ssize_t got = read(fd, reply + kept, replyLimit - kept);
        if (got < 0)
            return -errno;
        if (got == 0)
            return -EPIPE;
        const unsigned char* fresh = reply + kept;
        kept += static_cast<size_t>(got);
        if (std::memchr(fresh, END, static_cast<size_t>(got)) != nullptr)
            return static_cast<int>(kept);
        if (kept == replyLimit)
            return -EPROTO;
    }
}
