// One request/reply exchange over the terminal: let the line fall quiet when
// the last exchange left it unsettled, flush, send within a bound, then
// collect the reply with a 10 ms limit on every silence.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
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

// Most strays one exchange discards before it gives up on its own reply.
constexpr unsigned strayLimit = 8;

// Field by field, since the record has padding; the fields an exchange
// depends on.
bool sameTerminalSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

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

bool RS485TTYImpl::letLineFallQuiet() {
    // The time since the last byte counts, so a caller that paused pays
    // nothing; bytes that came meanwhile start the window again.
    Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(quietBoundMs);
    std::array<unsigned char, bufferSize> discarded;
    bool heard = false;
    for (;;) {
        Clock::time_point quietAt = lastHeard + std::chrono::milliseconds(replyWindowMs);
        // Bytes that came after that are found by the read that follows.
        if (Clock::now() >= quietAt)
            return heard;
        int ready = waitFor(POLLIN, std::min(msUntil(quietAt), msUntil(giveUp)));
        if (ready == 0) {
            if (Clock::now() >= quietAt || Clock::now() >= giveUp)
                return heard;
            continue;
        }
        // A hung-up or failing line ends the wait; the send reports it.
        if (read(fd, discarded.data(), discarded.size()) <= 0)
            return heard;
        heard = true;
        lastHeard = Clock::now();
        if (lastHeard >= giveUp)
            return heard;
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
    // The descriptor is non-blocking, so a write never waits past the bound.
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
        auto nap =
            std::max(minimumNap,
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

bool RS485TTYImpl::restoreChangedSettings() {
    termios current;
    if (tcgetattr(fd, &current) < 0 || sameTerminalSettings(current, lineSettings))
        return false;
    return tcsetattr(fd, TCSANOW, &lineSettings) == 0;
}

bool RS485TTYImpl::settleLine() {
    bool flush = lineUnsettled || replySuspect;
    // A failed exchange (or the open) within the last window: its late
    // reply may still be on its way, past the quiet wait. After a pause as
    // long as the window it would have come by now.
    bool lateReplyPossible =
        lineUnsettled && Clock::now() < lastHeard + std::chrono::milliseconds(replyWindowMs);
    bool heard = flush && letLineFallQuiet();
    // A read instead of a blind flush: with VMIN = VTIME = 0 it returns at
    // once, and what it finds is a reply that came after its exchange ended.
    std::array<unsigned char, bufferSize> waiting;
    ssize_t found = read(fd, waiting.data(), waiting.size());
    // EAGAIN: canonical mode, set by another program, holds what came.
    if (found < 0 && errno != EINTR && errno != EAGAIN)
        failCall();
    if (found > 0) {
        lastHeard = Clock::now();
        letLineFallQuiet();
        flush = heard = true;
    }
    // Whatever came meanwhile is stale too.
    if (flush && tcflush(fd, TCIFLUSH) < 0)
        failCall();
    return heard || lateReplyPossible;
}

int RS485TTYImpl::collectReply(RS485log& log, const unsigned char* request, size_t length,
                               const unsigned char* frame, size_t frameLength, unsigned char* reply,
                               size_t capacity) {
    auto lineFault = [&](int code) {
        log.log(Signal::abbrev(code));
        ++errorCount;
        return code;
    };

    // With local echo on, the adapter's copy of the frame comes first.
    EchoMatcher echo(frame, localEcho ? frameLength : 0);
    ReplyCollector collector;
    // Bytes already in the collector's space: what followed a stray's END.
    size_t carried = 0;
    for (unsigned strays = 0;;) {
        ReplyCollector::Progress progress = ReplyCollector::Progress::Incomplete;
        while (progress == ReplyCollector::Progress::Incomplete) {
            size_t replyBytes = carried;
            carried = 0;
            if (replyBytes == 0) {
                if (waitFor(POLLIN, replyWindowMs) == 0)
                    return lineFault(SignalCode::DSC);
                ssize_t got = read(fd, collector.space(), collector.room());
                if (got < 0 && errno == EINTR) {
                    interrupted();
                    continue;
                }
                // Raw mode never refuses a read; another program's settings
                // (canonical mode) do, and the reply is lost to them.
                if (got < 0 && errno == EAGAIN)
                    return lineFault(SignalCode::DSC);
                if (got < 0)
                    failCall();
                if (got == 0)
                    throw ErrFatal("Unexpected end of file");
                replyBytes = echo.strip(collector.space(), static_cast<size_t>(got));
                if (echo.differs())
                    return lineFault(SignalCode::COL);
                if (replyBytes == 0)
                    continue;
                if (replyObserver)
                    replyObserver(collector.space(), replyBytes);
            }
            progress = collector.accept(replyBytes);
        }
        if (progress == ReplyCollector::Progress::Overlong)
            return lineFault(SignalCode::EER);
        if (progress == ReplyCollector::Progress::EndStorm)
            return lineFault(SignalCode::DSC);

        // Nothing is copied until the reply is known to be this request's.
        ReplyCollector::Outcome outcome = collector.classify(reply, 0);
        if (outcome.lineFault)
            return lineFault(outcome.result);
        if (outcome.data == nullptr) {
            // A signal carries no header: it is taken as it is.
            log.log(Signal::abbrev(outcome.result));
            // Taken whole: nothing of it can reach the next exchange.
            lineUnsettled = false;
            return outcome.result;
        }
        const unsigned char* header = outcome.data - 2;
        if (!unanswered.takeStray(header, request, length, replyHeader, Clock::now())) {
            std::copy_n(outcome.data, std::min(outcome.dataLength, capacity), reply);
            log.log(outcome.data, static_cast<int>(outcome.dataLength));
            // Taken whole: nothing of it can reach the next exchange.
            lineUnsettled = false;
            return outcome.result;
        }
        // Another request's late answer: shown, counted, and the wait goes
        // on for this request's own reply.
        ++strayCount;
        log.log("stray reply");
        log.log(header, static_cast<int>(outcome.dataLength + 2));
        log.log(";");
        if (++strays == strayLimit)
            return lineFault(SignalCode::DSC);
        ReplyCollector next;
        carried = collector.trailingLength();
        std::copy_n(collector.trailing(), carried, next.space());
        collector = next;
    }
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

    bool mayTakeALateReply = settleLine();
    // Unsettled until the reply is taken whole; however the call ends before
    // that, the next one waits a window from the end of this one, and a
    // request that went out is noted as unanswered.
    struct NoteEnd {
        RS485TTYImpl& device;
        const unsigned char* request;
        size_t length;
        bool sent;
        ~NoteEnd() {
            if (!device.lineUnsettled)
                return;
            device.lastHeard = Clock::now();
            if (sent)
                device.unanswered.remember(request, length, device.lastHeard);
        }
    } noteEnd{*this, request, length, false};
    lineUnsettled = true;

    try {
        sendFrame(frame.data(), frameLength);
        frameCutShort = false;
        ++transactionCount;
        noteEnd.sent = true;
        int result = collectReply(log, request, length, frame.data(), frameLength, reply, capacity);
        // A reply taken right after a failure or after bytes found waiting
        // may be a late one of an earlier request, with this request's own
        // reply still to come: the next exchange, too, lets the line fall
        // quiet first, so a chain of answers one request behind ends after
        // one.
        if (!lineUnsettled) {
            replySuspect = mayTakeALateReply;
            if (replySuspect)
                lastHeard = Clock::now();
        }
        if (lineUnsettled && restoreChangedSettings())
            log.log("; line settings changed by another program were put back");
        return result;
    } catch (const ErrFatal& error) {
        if (!restoreChangedSettings())
            throw;
        throw ErrFatal(std::string(error.what()) +
                       "; the line's settings had been changed by another program and were put "
                       "back");
    }
}
