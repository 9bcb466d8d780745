// One poll and one read at a time, timed as soon as the read returns; idle
// turns settle what can no longer be answered.
#include "line_capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base_rs485.hpp"
#include "heard_frame.hpp"
#include "stop_signals.hpp"

namespace {
// How long a wait for the line lasts at most, so that a request without a
// reply is reported soon after its late reply can no longer come.
constexpr int idleCheckMs = 50;

// The terminal's queue holds kilobytes; one read takes what has come.
constexpr size_t readSize = 4096;
}  // namespace

ReadOnlyLine::ReadOnlyLine(const std::string& path)
    : fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd < 0)
        throw BaseRS485::ErrFatal(std::strerror(errno));
}

ReadOnlyLine::~ReadOnlyLine() {
    close(fd);
}

uint64_t CaptureClock::now() const {
    auto since = std::chrono::steady_clock::now() - start;
    return startUs + static_cast<uint64_t>(
                         std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

LineCapture::LineCapture(const CaptureSettings& settings, Line line)
    : settings(settings),
      line(std::move(line)),
      pairing(settings.bitRate, [this](const CapturedExchange& exchange) { reported(exchange); }) {
    if (!settings.write.empty())
        file = std::make_unique<PcapngWriter>(settings.write, settings.port, settings.bitRate);
}

Ending LineCapture::run(int fd) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(settings.duration));
    unsigned char bytes[readSize];
    for (;;) {
        if (stopRequested())
            return Ending::Signal;
        if (readerGone)
            return Ending::ReaderGone;
        if (settings.count > 0 && lines >= settings.count)
            return Ending::Count;
        int waitMs = idleCheckMs;
        if (settings.duration > 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Ending::Duration;
            waitMs = std::min<int>(waitMs, static_cast<int>(left.count()));
        }
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, waitMs);
        if (ready < 0 && errno != EINTR)
            throw BaseRS485::ErrFatal(std::strerror(errno));
        if (ready > 0) {
            ssize_t got = read(fd, bytes, sizeof bytes);
            // The time of the chunk, taken as soon as the read returns.
            uint64_t at = clock.now();
            if (got == 0 || (got < 0 && errno == EIO))
                return Ending::LineGone;
            if (got < 0 && errno != EINTR && errno != EAGAIN)
                throw BaseRS485::ErrFatal(std::strerror(errno));
            if (got > 0)
                heard(bytes, static_cast<size_t>(got), at);
        }
        pairing.idle(clock.now());
    }
}

void LineCapture::finish() {
    const std::vector<unsigned char>& rest = cutter.unfinished();
    // Idle ENDs alone are no frame.
    bool cutFrame =
        std::any_of(rest.begin(), rest.end(), [](unsigned char byte) { return byte != Slip::END; });
    if (cutFrame)
        pairing.heard(judgeFrame(rest), lastReadAt);
    pairing.finish();
    if (file && !rest.empty()) {
        file->packet(rest.data(), rest.size(), clock.now(), FrameDirection::Unknown);
        file->flush();
    }
}

void LineCapture::heard(const unsigned char* bytes, size_t count, uint64_t at) {
    lastReadAt = at;
    cutter.feed(bytes, count, [this, at](const std::vector<unsigned char>& frame) {
        if (file)
            file->packet(frame.data(), frame.size(), at, FrameDirection::Unknown);
        pairing.heard(judgeFrame(frame), at);
    });
    if (file)
        file->flush();
}

void LineCapture::reported(const CapturedExchange& exchange) {
    // Past --count the lines of the same chunk are dropped: the summary
    // counts what was printed.
    if (settings.count > 0 && lines >= settings.count)
        return;
    ++lines;
    if (!line(exchange))
        readerGone = true;
}
