// poll and read on a descriptor of our own beside the library's: both read
// the same terminal queue, so what the library left unread is heard here.
#include "line_listener.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base_rs485.hpp"
#include "stop_request.hpp"

Heard listen(int fd, SteadyClock::time_point since, SteadyClock::time_point until,
             const std::function<bool(const Heard&)>& enough) {
    Heard heard;
    for (;;) {
        throwIfStopRequested();
        // Rounded up, so 0.3 ms left still waits 1 ms. Rounded down it would count as zero and end
        // the listening early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
        // The predicate is asked only once something was heard, so it can count on at least one
        // piece.
        if (left.count() <= 0 || (!heard.empty() && enough(heard)))
            return heard;
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        // A signal cut the wait short. Going round again lets the check at the top act on a stop
        // request.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw BaseRS485::ErrFatal(std::strerror(errno));
        if (ready == 0)
            continue;
        std::array<unsigned char, 512> bytes;
        ssize_t got = read(fd, bytes.data(), bytes.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            throw BaseRS485::ErrFatal(std::strerror(errno));
        // End of file: waiting on would gain nothing, so what was heard until now is the result.
        if (got == 0)
            return heard;
        std::chrono::duration<double, std::milli> at = SteadyClock::now() - since;
        heard.push_back({at.count(), {bytes.begin(), bytes.begin() + got}});
    }
}

std::vector<unsigned char> heardBytes(const Heard& heard) {
    std::vector<unsigned char> bytes;
    for (const HeardPiece& piece : heard)
        bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
    return bytes;
}

// With pieces of 3 and 2 bytes, index 4 passes the first, becomes 1 and gets the second piece's
// time.
double arrivalMs(const Heard& heard, size_t index) {
    for (const HeardPiece& piece : heard) {
        if (index < piece.bytes.size())
            return piece.atMs;
        index -= piece.bytes.size();
    }
    return -1;
}
