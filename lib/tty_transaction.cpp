// One request/reply exchange over the terminal: flush, write, drain, then
// collect the reply with a 10 ms limit on every silence.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "frame.hpp"
#include "local_echo.hpp"
#include "reply.hpp"
#include "signal_table.hpp"
#include "tty_device.hpp"

namespace {
[[noreturn]] void failCall() {
    throw BaseRS485::ErrFatal(std::strerror(errno));
}
}  // namespace

int RS485TTYImpl::transaction(const unsigned char* request, size_t length, unsigned char* reply,
                              size_t capacity) {
    // Refused before the log, so a refused request leaves the object untouched.
    checkRequestLength(length);
    RS485log log(request, static_cast<int>(length), this);

    std::array<unsigned char, maxFrameLength(maxRequestLength)> frame;
    size_t frameLength = encodeFrame(request, length, frame.data());
    // Whatever is queued is stale: leftovers of earlier replies or stream bytes.
    if (tcflush(fd, TCIFLUSH) < 0)
        failCall();
    if (write(fd, frame.data(), frameLength) < 0)
        failCall();
    if (tcdrain(fd) < 0)
        failCall();
    ++transactionCount;

    auto lineFault = [&](int code) {
        log.log(Signal::abbrev(code));
        ++errorCount;
        return code;
    };

    ReplyCollector collector;
    // With local echo on, the adapter's copy of the frame comes first.
    EchoMatcher echo(frame.data(), localEcho ? frameLength : 0);
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        int ready = poll(&waiting, 1, replyWindowMs);
        if (ready == 0)
            return lineFault(SignalCode::DSC);
        if (ready < 0)
            failCall();
        ssize_t got = read(fd, collector.space(), collector.room());
        if (got < 0)
            failCall();
        if (got == 0)
            throw ErrFatal("Unexpected end of file");
        size_t replyBytes = echo.strip(collector.space(), static_cast<size_t>(got));
        if (echo.differs())
            return lineFault(SignalCode::COL);
        if (replyBytes == 0)
            continue;
        ReplyCollector::Progress progress = collector.accept(replyBytes);
        if (progress == ReplyCollector::Progress::Complete)
            break;
        if (progress == ReplyCollector::Progress::Overlong)
            return lineFault(SignalCode::EER);
        if (progress == ReplyCollector::Progress::EndStorm)
            return lineFault(SignalCode::DSC);
    }

    ReplyCollector::Outcome outcome = collector.classify(reply, capacity);
    if (outcome.lineFault)
        return lineFault(outcome.result);
    if (outcome.data != nullptr)
        log.log(outcome.data, static_cast<int>(outcome.dataLength));
    else
        log.log(Signal::abbrev(outcome.result));
    return outcome.result;
}
