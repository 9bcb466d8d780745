// A client that stopped reading must not hang the device, so a full line is
// waited for in poll with a limit, never in a blocking write.
#include "line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

size_t writeWithin(int fd, const unsigned char* bytes, size_t count, int limitMs) {
    size_t written = 0;
    while (written < count) {
        ssize_t done = write(fd, bytes + written, count - written);
        if (done > 0) {
            written += static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno != EAGAIN)
            throw std::runtime_error(std::string("cannot write to the line: ") +
                                     std::strerror(errno));
        pollfd room{fd, POLLOUT, 0};
        if (limitMs == 0 || poll(&room, 1, limitMs) <= 0)
            break;
    }
    return written;
}
