// One request/reply exchange over the terminal: judge what is waiting, let the
// line fall quiet when it may still carry an earlier exchange's reply, send
// within a bound, then collect the reply with a 10 ms limit on every silence,
// keeping only a reply that is this request's by the header rules.
#include <fcntl.h>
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
#include "line_rules.hpp"
#include "local_echo.hpp"
#include "reply.hpp"
#include "signal_table.hpp"
#include "tty_device.hpp"

namespace {
using Clock = std::chrono::steady_clock;

// The shortest sleep while the driver's queue drains, so that a line that
// takes a byte at a time is not asked about it in a spin.
constexpr std::chrono::microseconds minimumNap{20};

// Most strays one exchange discards before it gives up on its own reply: a
// stream of 1000 frames a second brings ten in a reply window.
constexpr unsigned strayLimit = 32;

// Whole milliseconds from now until `until`, rounded up; 0 once it is past.
int msUntil(Clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Field by field, since the record has padding; the fields an exchange
// depends on.
bool sameTerminalSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The descriptor is non-blocking while a frame is written, so no write waits
// past the send bound, and blocking again after, as at every other time.
class NonBlockingWrite {
public:
    explicit NonBlockingWrite(int fd) : fd(fd) {
        if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0)
            failCall();
    }
    ~NonBlockingWrite() { fcntl(fd, F_SETFL, 0); }
    NonBlockingWrite(const NonBlockingWrite&) = delete;
    NonBlockingWrite& operator=(const NonBlockingWrite&) = delete;

private:
    int fd;
};

// The header of a request under two bytes, which has none.
constexpr unsigned char noByte = 0;

const std::string settingsNote = "line settings changed by another program were put back";
}  // namespace

// What one exchange carries from step to step.
struct RS485TTYImpl::Exchange {
    Exchange(BaseRS485* owner, const unsigned char* request, size_t length, unsigned char* reply,
             size_t capacity, const unsigned char* frame, size_t frameLength)
        : log(request, static_cast<int>(length), owner),
          requestHeader{length >= 2 ? request[0] : noByte, length >= 2 ? request[1] : noByte},
          hasHeader(length >= 2),
          reply(reply),
          capacity(capacity),
          echo(frame, frameLength) {}

    const Header* header() const { return hasHeader ? &requestHeader : nullptr; }

    RS485log log;
    Header requestHeader;
    bool hasHeader;
    unsigned char* reply;
    size_t capacity;
    EchoMatcher echo;
    ReplyCollector collector;
    // Bytes already in the collector's space: what followed a stray's END.
    size_t carried = 0;
    unsigned strays = 0;
    // A reply that is this request's unless its own follows: header and
    // data, kept until holdUntil.
    std::array<unsigned char, replyLimit> held;
    size_t heldLength = 0;
    bool holding = false;
    bool heldDoubted = false;
    Clock::time_point holdUntil;
    // By when the reply must begin: a reply window from the request, and
    // from END fill, plus the wire time of strays, which held the line.
    // Until it moves, each wait is simply a window.
    Clock::time_point replyDue;
    Clock::time_point dueLimit;
    bool dueMoved = false;
    int faultCode = 0;
    bool settingsRestored = false;
    bool sent = false;
};

void RS485TTYImpl::interrupted() {
    if (!onInterrupt)
        throw ErrFatal(std::strerror(EINTR));
    onInterrupt();
}

int RS485TTYImpl::waitFor(short events, int timeoutMs) {
    return waitUntil(events, timeoutMs, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

int RS485TTYImpl::waitUntil(short events, int timeoutMs, Clock::time_point until) {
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

bool RS485TTYImpl::restoreChangedSettings() {
    termios current;
    if (tcgetattr(fd, &current) < 0 || sameTerminalSettings(current, lineSettings))
        return false;
    return tcsetattr(fd, TCSANOW, &lineSettings) == 0;
}

void RS485TTYImpl::checkSettingsOnClock(Exchange& exchange) {
    // Besides after failures: a change that breaks no exchange (ECHO on a
    // line whose device answers the echo) must be put back too. Timed by
    // the end of the last exchange, so a clean one reads no clock here.
    if (rules->lastEnded - rules->settingsChecked < std::chrono::milliseconds(settingsCheckMs))
        return;
    Clock::time_point now = Clock::now();
    rules->settingsChecked = now;
    if (!restoreChangedSettings())
        return;
    exchange.settingsRestored = true;
    // What came under the other settings is not to be trusted.
    rules->line.bytesHeard(now);
}

void RS485TTYImpl::hearBytes(const unsigned char* bytes, size_t count) {
    if (count == 0)
        return;
    Clock::time_point now = Clock::now();
    rules->heard.take(bytes, count, [&](const Arrivals::Frame& frame) {
        // A signal or a broken frame may be a late reply of this object; a
        // data frame only when its header says it may be.
        bool ours = frame.kind != Arrivals::Kind::data || rules->judge.mayBeOurs(frame.header, now);
        if (ours)
            rules->line.bytesHeard(now);
    });
}

void RS485TTYImpl::takeWaitingBytes() {
    // Asked rather than read: the descriptor blocks, and under canonical
    // mode (another program's setting) a read would wait for a whole line.
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) < 0)
        failCall();
    if (waiting <= 0 && !rules->heard.midFrame())
        return;
    std::array<unsigned char, bufferSize> bytes;
    Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(quietBoundMs);
    for (;;) {
        if (waiting > 0) {
            ssize_t got = read(fd, bytes.data(), bytes.size());
            if (got < 0 && errno != EINTR && errno != EAGAIN)
                failCall();
            if (got > 0)
                hearBytes(bytes.data(), static_cast<size_t>(got));
            // More than one read's worth was waiting: take the rest too.
            if (got == static_cast<ssize_t>(bytes.size()) && Clock::now() < giveUp)
                continue;
        }
        // A frame that arrives as the call starts is finished before the
        // request, so that its rest does not reach the reply.
        if (!rules->heard.midFrame())
            return;
        if (Clock::now() >= giveUp || waitFor(POLLIN, replyWindowMs) == 0) {
            // Its rest never came: nothing of it is to be trusted.
            rules->heard.clear();
            rules->line.bytesHeard(Clock::now());
            return;
        }
        waiting = 1;
    }
}

void RS485TTYImpl::letLineFallQuiet() {
    // The time since the last byte that may be a late reply counts, so a
    // caller that paused pays nothing; a stream's frames do not start the
    // window again.
    Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(quietBoundMs);
    std::array<unsigned char, bufferSize> bytes;
    for (;;) {
        Clock::time_point quietAt =
            rules->line.lastHeard() + std::chrono::milliseconds(replyWindowMs);
        Clock::time_point now = Clock::now();
        if (now >= quietAt && !rules->heard.midFrame()) {
            rules->line.fellQuiet();
            return;
        }
        if (now >= giveUp)
            return;
        int timeoutMs = rules->heard.midFrame() ? replyWindowMs : msUntil(quietAt);
        if (waitFor(POLLIN, std::min(timeoutMs, msUntil(giveUp))) == 0) {
            if (rules->heard.midFrame() && Clock::now() < giveUp) {
                rules->heard.clear();
                rules->line.bytesHeard(Clock::now());
            }
            continue;
        }
        ssize_t got = read(fd, bytes.data(), bytes.size());
        // A hung-up or failing line ends the wait; the send reports it.
        if (got <= 0)
            return;
        hearBytes(bytes.data(), static_cast<size_t>(got));
    }
}

void RS485TTYImpl::settleLine() {
    takeWaitingBytes();
    if (rules->line.mustFallQuiet())
        letLineFallQuiet();
}

void RS485TTYImpl::abandonSend(bool partlyOut, int boundMs, std::exception_ptr raised) {
    // What is still queued must not join the next request.
    tcflush(fd, TCOFLUSH);
    if (partlyOut)
        rules->line.sendCutShort();
    if (raised)
        std::rethrow_exception(raised);
    throw ErrFatal("request not sent within " + std::to_string(boundMs) +
                   " ms: the line does not drain (flow control?)");
}

void RS485TTYImpl::writeFrame(const unsigned char* frame, size_t length, int boundMs,
                              Clock::time_point deadline) {
    NonBlockingWrite nonBlocking(fd);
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
            abandonSend(sent > 0, boundMs, raised);
        pollfd writable{fd, POLLOUT, 0};
        if (poll(&writable, 1, left) < 0) {
            if (errno != EINTR)
                failCall();
            noteInterruption();
        }
    }
    if (raised)
        std::rethrow_exception(raised);
}

void RS485TTYImpl::drainFrame(int boundMs, Clock::time_point deadline) {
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
            abandonSend(true, boundMs, nullptr);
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

void RS485TTYImpl::sendFrame(const unsigned char* frame, size_t length) {
    int boundMs = sendBoundMs(length, bitRate, bitsPerCharacter);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    writeFrame(frame, length, boundMs, deadline);
    drainFrame(boundMs, deadline);
}

int RS485TTYImpl::lineFault(Exchange& exchange, int code) {
    exchange.log.log(Signal::abbrev(code));
    ++errorCount;
    lastExchange.outcome = ExchangeRecord::Outcome::lineFault;
    lastExchange.code = code;
    return code;
}

RS485TTYImpl::Wait RS485TTYImpl::readFrame(Exchange& exchange) {
    ReplyCollector& collector = exchange.collector;
    ReplyCollector::Progress progress = ReplyCollector::Progress::Incomplete;
    while (progress == ReplyCollector::Progress::Incomplete) {
        size_t replyBytes = exchange.carried;
        exchange.carried = 0;
        if (replyBytes == 0) {
            // Between frames the wait runs to the reply's due time, so a
            // stream's frames do not hold the exchange past it; inside a
            // frame each silence may last a window.
            // The first wait runs to the due time read after the send, so
            // it reads no clock of its own.
            int windowMs = replyWindowMs;
            Clock::time_point until = exchange.replyDue;
            if (!collector.empty() || exchange.dueMoved) {
                windowMs = collector.empty() ? msUntil(exchange.replyDue) : replyWindowMs;
                until = Clock::now() + std::chrono::milliseconds(windowMs);
            }
            if (exchange.holding && exchange.holdUntil < until) {
                windowMs = msUntil(exchange.holdUntil);
                until = exchange.holdUntil;
            }
            if (waitUntil(POLLIN, windowMs, until) == 0)
                return Wait::silence;
            ssize_t got = read(fd, collector.space(), collector.room());
            if (got < 0 && errno == EINTR) {
                interrupted();
                continue;
            }
            // A blocking read after poll never refuses; a copy of the
            // descriptor switched to non-blocking by another might.
            if (got < 0 && errno == EAGAIN)
                return Wait::silence;
            if (got < 0)
                failCall();
            if (got == 0)
                throw ErrFatal("Unexpected end of file");
            replyBytes = exchange.echo.strip(collector.space(), static_cast<size_t>(got));
            if (exchange.echo.differs()) {
                exchange.faultCode = SignalCode::COL;
                return Wait::fault;
            }
            if (replyBytes == 0)
                continue;
            if (replyObserver)
                replyObserver(collector.space(), replyBytes);
        }
        progress = collector.accept(replyBytes);
        if (collector.empty()) {
            exchange.replyDue = Clock::now() + std::chrono::milliseconds(replyWindowMs);
            exchange.dueMoved = true;
        }
    }
    if (progress == ReplyCollector::Progress::Complete)
        return Wait::frame;
    exchange.faultCode =
        progress == ReplyCollector::Progress::Overlong ? SignalCode::EER : SignalCode::DSC;
    return Wait::fault;
}

void RS485TTYImpl::noteStray(Exchange& exchange, const unsigned char* header, size_t dataLength) {
    ++strayCount;
    ++exchange.strays;
    exchange.log.log("stray reply");
    exchange.log.log(header, static_cast<int>(dataLength + 2));
    exchange.log.log(";");
    lastExchange.strays.emplace_back(header, header + dataLength + 2);
    rules->judge.discarded({header[0], header[1]}, Clock::now());
}

int RS485TTYImpl::takeReply(Exchange& exchange, const unsigned char* header, size_t dataLength,
                            Clock::time_point now) {
    rules->lastEnded = now;
    const unsigned char* data = header + 2;
    std::copy_n(data, std::min(dataLength, exchange.capacity), exchange.reply);
    exchange.log.log(data, static_cast<int>(dataLength));
    lastExchange.reply.assign(data, data + dataLength);
    lastExchange.replyHeader.assign(header, data);
    lastExchange.outcome = ExchangeRecord::Outcome::data;
    lastExchange.code = static_cast<int>(dataLength);
    Header replyHeader{header[0], header[1]};
    // A reply taken soon after trouble may be an earlier request's late
    // one, with this request's own still to come: then the next exchange
    // lets the line fall quiet first, so a chain of answers one request
    // behind ends after one.
    bool mayBeLate = rules->line.stage() == LineState::Stage::unsettled &&
                     rules->line.lateReplyPossible(now) && rules->judge.mayBeLate(replyHeader, now);
    rules->judge.taken(exchange.header(), replyHeader, now);
    rules->line.replyTaken(now, mayBeLate);
    return static_cast<int>(dataLength);
}

int RS485TTYImpl::replyNotBegun(Exchange& exchange) {
    // A held reply is the answer unless other frames came in its window
    // too: then the line carries more than this device's answers (a
    // stream), and a lost reply is better than a wrong one.
    if (exchange.holding && !exchange.heldDoubted) {
        exchange.holding = false;
        return takeReply(exchange, exchange.held.data(), exchange.heldLength, Clock::now());
    }
    if (exchange.holding)
        noteStray(exchange, exchange.held.data(), exchange.heldLength);
    // A frame begun (a stream's, cut by the window) is finished by the next
    // call's look, not taken for a broken reply then.
    hearBytes(exchange.collector.begun(), exchange.collector.begunLength());
    return lineFault(exchange, SignalCode::DSC);
}

int RS485TTYImpl::collectReply(Exchange& exchange) {
    for (;;) {
        Wait waited = readFrame(exchange);
        if (waited == Wait::silence)
            return replyNotBegun(exchange);
        if (waited == Wait::fault) {
            hearBytes(exchange.collector.begun(), exchange.collector.begunLength());
            // A broken frame may be this request's reply: never the held one
            // in its place.
            if (exchange.holding)
                noteStray(exchange, exchange.held.data(), exchange.heldLength);
            return lineFault(exchange, exchange.faultCode);
        }

        ReplyCollector& collector = exchange.collector;
        // Nothing is copied until the reply is known to be this request's.
        ReplyCollector::Outcome outcome = collector.classify(exchange.reply, 0);
        if (outcome.lineFault) {
            exchange.faultCode = outcome.result;
            if (exchange.holding)
                noteStray(exchange, exchange.held.data(), exchange.heldLength);
            return lineFault(exchange, outcome.result);
        }
        const unsigned char* trailing = collector.trailing();
        size_t trailingLength = collector.trailingLength();
        if (outcome.data == nullptr) {
            // A signal carries no header: it is taken as it is, and one that
            // follows a held reply is the device's answer.
            if (exchange.holding)
                noteStray(exchange, exchange.held.data(), exchange.heldLength);
            exchange.log.log(Signal::abbrev(outcome.result));
            lastExchange.outcome = ExchangeRecord::Outcome::signal;
            lastExchange.code = outcome.result;
            Clock::time_point now = Clock::now();
            rules->lastEnded = now;
            rules->line.replyTaken(
                now, rules->line.lateReplyPossible(now) && rules->judge.signalMayBeLate(now));
            hearBytes(trailing, trailingLength);
            return outcome.result;
        }
        const unsigned char* header = outcome.data - 2;
        Clock::time_point now = Clock::now();
        ReplyJudge::Verdict verdict =
            rules->judge.judge({header[0], header[1]}, exchange.header(), replyHeader, now);
        if (verdict == ReplyJudge::Verdict::take) {
            if (exchange.holding)
                noteStray(exchange, exchange.held.data(), exchange.heldLength);
            int result = takeReply(exchange, header, outcome.dataLength, now);
            hearBytes(trailing, trailingLength);
            return result;
        }
        if (verdict == ReplyJudge::Verdict::provisional && !exchange.holding) {
            exchange.holding = true;
            exchange.heldLength = outcome.dataLength;
            std::copy_n(header, outcome.dataLength + 2, exchange.held.data());
            exchange.holdUntil = Clock::now() + std::chrono::milliseconds(replyWindowMs);
        } else {
            // Another request's late answer, or a stream's frame: shown,
            // counted, and the wait goes on for this request's own reply.
            exchange.heldDoubted = exchange.holding;
            noteStray(exchange, header, outcome.dataLength);
            // A late answer held the line, so this request's own reply may
            // come that much later; a stream's frames give no such time, and
            // a line that never falls silent still ends the wait in time.
            if (!rules->judge.isStream({header[0], header[1]}, now, false))
                exchange.replyDue = std::min(
                    exchange.replyDue + wireTime(outcome.dataLength + 4, bitRate, bitsPerCharacter),
                    exchange.dueLimit);
            exchange.dueMoved = true;
            if (exchange.strays >= strayLimit)
                return lineFault(exchange, SignalCode::DSC);
            // Frames that keep coming, each in less than a window, do not
            // hold the wait for this request's reply past its due time.
            if (Clock::now() >= exchange.replyDue && !exchange.holding) {
                hearBytes(trailing, trailingLength);
                return lineFault(exchange, SignalCode::DSC);
            }
        }
        ReplyCollector next;
        exchange.carried = trailingLength;
        std::copy_n(trailing, trailingLength, next.space());
        collector = next;
    }
}

int RS485TTYImpl::transaction(const unsigned char* request, size_t length, unsigned char* reply,
                              size_t capacity) {
    // Refused before the log, so a refused request leaves the object untouched.
    checkRequestLength(length);
    checkUse();

    // Room for a leading END in front of the longest frame.
    std::array<unsigned char, maxFrameLength(maxRequestLength) + 1> frame;
    size_t frameLength = 0;
    if (rules->line.frameCutShort())
        frame[frameLength++] = Slip::END;
    frameLength += encodeFrame(request, length, frame.data() + frameLength);

    lastExchange.begin(request, length);
    Exchange exchange(this, request, length, reply, capacity, frame.data(),
                      localEcho ? frameLength : 0);
    rules->line.exchangeBegun();
    // However the call ends before its reply is taken, the line is left
    // unsettled from the end of this one, and a request that went out is
    // noted as unanswered.
    struct NoteEnd {
        RS485TTYImpl& device;
        Exchange& exchange;
        ~NoteEnd() {
            if (!device.rules->line.exchanging())
                return;
            Clock::time_point now = Clock::now();
            device.rules->lastEnded = now;
            device.rules->line.failure(now);
            if (exchange.sent && exchange.hasHeader)
                device.rules->judge.unanswered(exchange.requestHeader, now);
        }
    } noteEnd{*this, exchange};

    try {
        checkSettingsOnClock(exchange);
        settleLine();
        sendFrame(frame.data(), frameLength);
        rules->line.requestSent();
        ++transactionCount;
        exchange.sent = true;
        exchange.replyDue = Clock::now() + std::chrono::milliseconds(replyWindowMs);
        exchange.dueLimit = exchange.replyDue + std::chrono::milliseconds(quietBoundMs);
        lastExchange.outcome = ExchangeRecord::Outcome::unfinished;
        int result = collectReply(exchange);
        if (rules->line.exchanging() && restoreChangedSettings())
            exchange.settingsRestored = true;
        if (exchange.settingsRestored) {
            exchange.log.log(";");
            exchange.log.log(settingsNote);
            lastExchange.settingsRestored = true;
        }
        return result;
    } catch (const ErrFatal& error) {
        if (!restoreChangedSettings() && !exchange.settingsRestored)
            throw;
        lastExchange.settingsRestored = true;
        throw ErrFatal(std::string(error.what()) +
                       "; the line's settings had been changed by another program and were put "
                       "back");
    }
}
