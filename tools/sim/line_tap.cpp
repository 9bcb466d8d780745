// Writes on the tap's non-blocking master side, dropping what does not fit.
#include "line_tap.hpp"

#include <unistd.h>

#include <cerrno>

void LineTap::copy(const unsigned char* bytes, size_t count) {
    while (count > 0) {
        ssize_t done = write(terminal.master(), bytes, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}
