// One request/reply exchange over the terminal: let the line fall quiet when
// the last exchange left it unsettled, flush, send within a bound, then
// collect the reply with a 10 ms limit on every silence.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "failed_call.hpp"
#include "frame.hpp"
#include "local_echo.hpp"
#include "reply.hpp"
#include "signal_table.hpp"
#include "tty_device.hpp"

namespace {
using Clock = std::chrono::steady_clock;

// The shortest sleep while the driver's queue drains, so that a line that
// takes a byte at a time is not asked about it in a spin.
constexpr std::chrono::microseconds minimumNap{20};

// Whole milliseconds from now until `until`, rounded up; 0 once it is past.
int msUntil(Clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Non-blocking only while a frame is being written, so a write can never
// wait past the send bound; blocking again on every way out.
class NonBlockingWhileSending {
public:
    explicit NonBlockingWhileSending(int fd) : fd(fd) {
        if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0)
            failCall();
    }
    ~NonBlockingWhileSending() { fcntl(fd, F_SETFL, 0); }
    NonBlockingWhileSending(const NonBlockingWhileSending&) = delete;
    NonBlockingWhileSending& operator=(const NonBlockingWhileSending&) = delete;

private:
    int fd;
};

// Marks the object busy for the length of one exchange.
class ExchangeInProgress {
public:
    explicit ExchangeInProgress(bool& flag) : flag(flag) { flag = true; }
    ~ExchangeInProgress() { flag = false; }
    ExchangeInProgress(const ExchangeInProgress&) = delete;
    ExchangeInProgress& operator=(const ExchangeInProgress&) = delete;

private:
    bool& flag;
};
}  // namespace

void RS485TTYImpl::interrupted() {
    if (!onInterrupt)
        throw ErrFatal(std::strerror(EINTR));
    onInterrupt();
}

int RS485TTYImpl::waitFor(short events, int timeoutMs) {
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd waiting{fd, events, 0};
        int ready = poll(&waiting, 1, timeoutMs);
        if (ready >= 0)
            return ready;
        if (errno != EINTR)
            failCall();
        interrupted();
        timeoutMs = msUntil(until);
    }
}

void RS485TTYImpl::letLineFallQuiet() {
    // The time since the last byte counts, so a caller that paused pays
    // nothing; bytes that came meanwhile start the window again.
    Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(quietBoundMs);
    std::array<unsigned char, bufferSize> discarded;
    for (;;) {
        Clock::time_point quietAt = lastHeard + std::chrono::milliseconds(replyWindowMs);
        int ready = waitFor(POLLIN, std::min(msUntil(quietAt), msUntil(giveUp)));
        if (ready == 0) {
            if (Clock::now() >= quietAt || Clock::now() >= giveUp)
                return;
            continue;
        }
        // A hung-up or failing line ends the wait; the send reports it.
        if (read(fd, discarded.data(), discarded.size()) <= 0)
            return;
        lastHeard = Clock::now();
        if (lastHeard >= giveUp)
            return;
    }
}

void RS485TTYImpl::sendFrame(const unsigned char* frame, size_t length) {
    int boundMs = sendBoundMs(length, bitRate, bitsPerCharacter);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    // An interruption that raises once part of the frame is out waits for
    // the rest to be written: a request never goes out cut short.
    std::exception_ptr raised;
    size_t sent = 0;
    auto noteInterruption = [&] {
        if (raised)
            return;
        try {
            interrupted();
        } catch (...) {
            if (sent == 0)
                throw;
            raised = std::current_exception();
        }
    };
    auto giveUp = [&](bool partlyOut) {
        // What is still queued must not join the next request.
        tcflush(fd, TCOFLUSH);
        frameCutShort = partlyOut;
        if (raised)
            std::rethrow_exception(raised);
        throw ErrFatal("request not sent within " + std::to_string(boundMs) +
                       " ms: the line does not drain (flow control?)");
    };
    {
        NonBlockingWhileSending nonBlocking(fd);
        while (sent < length) {
            ssize_t done = write(fd, frame + sent, length - sent);
            if (done > 0) {
                sent += static_cast<size_t>(done);
                continue;
            }
            if (done < 0 && errno == EINTR) {
                noteInterruption();
                continue;
            }
            if (done < 0 && errno != EAGAIN)
                failCall();
            int left = msUntil(deadline);
            if (left == 0)
                giveUp(sent > 0);
            pollfd writable{fd, POLLOUT, 0};
            if (poll(&writable, 1, left) < 0) {
                if (errno != EINTR)
                    failCall();
                noteInterruption();
            }
        }
    }
    if (raised)
        std::rethrow_exception(raised);
    // tcdrain takes no time limit, so it is called only once the driver's
    // queue is empty: then it waits for the transmitter alone, which the
    // serial driver bounds itself.
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) < 0)
            failCall();
        if (queued <= 0)
            break;
        Clock::time_point now = Clock::now();
        if (now >= deadline)
            giveUp(true);
        // Sleep the queued bytes' wire time, in microseconds: a short frame
        // on a fast line leaves in a fraction of a millisecond.
        auto nap = std::max(
            minimumNap,
            std::min(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now),
                     wireTime(static_cast<size_t>(queued), bitRate, bitsPerCharacter)));
        timespec napTime{static_cast<time_t>(nap.count() / 1000000),
                         static_cast<long>(nap.count() % 1000000 * 1000)};
        // Once the whole frame is queued, an interruption may end the call:
        // the frame goes out whole all the same.
        if (ppoll(nullptr, 0, &napTime, nullptr) < 0) {
            if (errno != EINTR)
                failCall();
            interrupted();
        }
    }
    while (tcdrain(fd) < 0) {
        if (errno != EINTR)
            failCall();
        interrupted();
    }
}

int RS485TTYImpl::collectReply(RS485log& log, const unsigned char* frame, size_t frameLength,
                               unsigned char* reply, size_t capacity) {
    auto lineFault = [&](int code) {
        log.log(Signal::abbrev(code));
        ++errorCount;
        return code;
    };

    ReplyCollector collector;
    // With local echo on, the adapter's copy of the frame comes first.
    EchoMatcher echo(frame, localEcho ? frameLength : 0);
    for (;;) {
        if (waitFor(POLLIN, replyWindowMs) == 0)
            return lineFault(SignalCode::DSC);
        ssize_t got = read(fd, collector.space(), collector.room());
        if (got < 0 && errno == EINTR) {
            interrupted();
            continue;
        }
        if (got < 0)
            failCall();
        if (got == 0)
            throw ErrFatal("Unexpected end of file");
        size_t replyBytes = echo.strip(collector.space(), static_cast<size_t>(got));
        if (echo.differs())
            return lineFault(SignalCode::COL);
        if (replyBytes == 0)
            continue;
        if (replyObserver)
            replyObserver(collector.space(), replyBytes);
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
    // The reply was taken whole: nothing of it can reach the next exchange.
    lineUnsettled = false;
    return outcome.result;
}

int RS485TTYImpl::transaction(const unsigned char* request, size_t length, unsigned char* reply,
                              size_t capacity) {
    // Refused before the log, so a refused request leaves the object untouched.
    checkRequestLength(length);
    checkUse();
    ExchangeInProgress busy(exchanging);
    RS485log log(request, static_cast<int>(length), this);

    // Room for a leading END in front of the longest frame.
    std::array<unsigned char, maxFrameLength(maxRequestLength) + 1> frame;
    size_t frameLength = 0;
    if (frameCutShort)
        frame[frameLength++] = Slip::END;
    frameLength += encodeFrame(request, length, frame.data() + frameLength);

    if (lineUnsettled)
        letLineFallQuiet();
    // Unsettled until the reply is taken whole; however the call ends before
    // that, the next one waits a window from the end of this one.
    struct NoteEnd {
        RS485TTYImpl& device;
        ~NoteEnd() {
            if (device.lineUnsettled)
                device.lastHeard = Clock::now();
        }
    } noteEnd{*this};
    lineUnsettled = true;

    // Whatever is queued is stale: leftovers of earlier replies or stream bytes.
    if (tcflush(fd, TCIFLUSH) < 0)
        failCall();
    sendFrame(frame.data(), frameLength);
    frameCutShort = false;
    ++transactionCount;
    return collectReply(log, frame.data(), frameLength, reply, capacity);
}
