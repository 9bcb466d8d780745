// One request at a time: a reply is planned whole when its request is
// complete, traced, then written in its timed pieces; a new request cuts off
// what is left of the previous reply, as a device would stop talking. With a
// line speed every piece goes out paced, a byte each 10 bit times, and the
// reply waits for the request's own wire time and the turnaround.
#include "simulator.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "answer_frame.hpp"
#include "echo_player.hpp"
#include "line_writer.hpp"
#include "stop_signals.hpp"

namespace {
// Long enough for any reply to drain into a reading client.
constexpr int replyWriteLimitMs = 1000;

bool isDataAnswer(Answer::Kind kind) {
    return kind != Answer::Kind::None && kind != Answer::Kind::Signal && kind != Answer::Kind::Raw;
}

Bytes joinedBytes(const std::deque<TimedWrite>& writes) {
    Bytes bytes;
    for (const TimedWrite& write : writes)
        bytes.insert(bytes.end(), write.bytes.begin(), write.bytes.end());
    return bytes;
}
}  // namespace

Simulator::Simulator(int master, const DeviceTable& devices, TraceWriter* trace,
                     std::optional<RandomFaults> randomFaults,
                     std::optional<StreamOptions> streamOptions, const LineTiming& timing,
                     PcapngTrace* wire, LineTap* tap)
    : master(master),
      devices(devices),
      trace(trace),
      wire(wire),
      tap(tap),
      randomFaults(randomFaults),
      timing(timing),
      started(Clock::now()) {
    if (streamOptions)
        stream.emplace(*streamOptions);
}

void Simulator::answer(const Bytes& raw, bool terminated) {
    abandonPendingReply();
    Dispatch dispatch = dispatchRequest(
        raw, terminated, devices,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    Fault fault = dispatch.reply.fault;
    bool randomFault = false;
    if (randomFaults && dispatch.device != nullptr) {
        if (auto drawn = randomFaults->draw(isDataAnswer(dispatch.reply.answer.kind))) {
            fault = *drawn;
            randomFault = true;
        }
    }
    Bytes frame = answerFrame(dispatch.reply.answer, dispatch.address.value_or(0),
                              dispatch.command.value_or(0), dispatch.arguments, fault.badCheck);
    std::vector<TimedWrite> writes = playFault(frame, fault);
    std::vector<TimedWrite> echo = playEcho(raw, dispatch.reply.echo, timing.echo);
    ++exchanges;
    if (trace != nullptr)
        trace->exchange({exchanges, raw, dispatch, fault, randomFault,
                         joinedBytes({writes.begin(), writes.end()}),
                         joinedBytes({echo.begin(), echo.end()})});
    // The reply leaves once the request is off the wire and the device has
    // turned the line round; an echo goes out while the request does.
    Clock::duration replyWait = timing.turnaround;
    if (echo.empty())
        replyWait += timing.wireTime(raw.size());
    if (!writes.empty())
        writes.front().wait += std::chrono::duration_cast<std::chrono::microseconds>(replyWait);
    pending.assign(echo.begin(), echo.end());
    pending.insert(pending.end(), writes.begin(), writes.end());
    pieceSent = 0;
    if (!pending.empty())
        pieceStart = Clock::now() + pending.front().wait;
    writeDueReplyPieces();
}

void Simulator::abandonPendingReply() {
    if (pending.empty())
        return;
    pending.front().bytes.erase(pending.front().bytes.begin(),
                                pending.front().bytes.begin() + pieceSent);
    Bytes unsent = joinedBytes(pending);
    pending.clear();
    pieceSent = 0;
    if (trace != nullptr)
        trace->abandoned(exchanges, unsent);
}

size_t Simulator::bytesDue(Clock::time_point now) const {
    size_t size = pending.front().bytes.size();
    auto byteTime = timing.byteTime();
    if (byteTime.count() == 0)
        return size;
    // A byte has arrived once its last bit has.
    auto done = static_cast<size_t>((now - pieceStart) / byteTime);
    return std::min(size, done);
}

void Simulator::writeDueReplyPieces() {
    while (!pending.empty()) {
        Clock::time_point now = Clock::now();
        if (now < pieceStart)
            return;
        Bytes& bytes = pending.front().bytes;
        size_t due = bytesDue(now);
        if (due > pieceSent) {
            size_t count = due - pieceSent;
            size_t written =
                writeWithin(master, bytes.data() + pieceSent, count, replyWriteLimitMs);
            sentToMaster(bytes.data() + pieceSent, written);
            pieceSent += written;
            if (written < count) {
                abandonPendingReply();
                return;
            }
        }
        if (pieceSent < bytes.size())
            return;
        // The next piece's silence starts when this one has left the wire,
        // and never before its last byte was written.
        Clock::time_point lineFree = pieceStart + timing.wireTime(bytes.size());
        pending.pop_front();
        pieceSent = 0;
        if (!pending.empty())
            pieceStart = std::max(lineFree, now) + pending.front().wait;
    }
}

void Simulator::sendDueStreamFrame() {
    // A frame inside a reply would break both; it waits for the reply's end.
    if (!stream || stream->finished() || !pending.empty() || Clock::now() < streamDue())
        return;
    StreamFrame frame = stream->next();
    if (trace != nullptr)
        trace->stream({frame.frame, frame.tag, frame.sequence, frame.fault, frame.bytes});
    // A full line drops the frame rather than holding up the requests.
    size_t written = writeWithin(master, frame.bytes.data(), frame.bytes.size(), 0);
    sentToMaster(frame.bytes.data(), written);
    if (written < frame.bytes.size() && trace != nullptr)
        trace->streamCut(frame.frame, Bytes(frame.bytes.begin() + written, frame.bytes.end()));
}

Simulator::Clock::time_point Simulator::streamDue() const {
    return started + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(stream->nextDueSeconds()));
}

std::optional<Simulator::Clock::time_point> Simulator::nextWake() const {
    std::optional<Clock::time_point> wake;
    if (!pending.empty())
        wake = pieceStart + timing.wireTime(pieceSent + 1);
    if (stream && !stream->finished() && pending.empty())
        wake = wake ? std::min(*wake, streamDue()) : streamDue();
    return wake;
}

void Simulator::readRequests() {
    std::array<unsigned char, 4096> bytes;
    for (;;) {
        ssize_t got = read(master, bytes.data(), bytes.size());
        if (got > 0) {
            heardFromMaster(bytes.data(), static_cast<size_t>(got));
            reader.feed(bytes.data(), static_cast<size_t>(got),
                        [this](const Bytes& raw, bool terminated) { answer(raw, terminated); });
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN)
            throw std::runtime_error(std::string("cannot read the line: ") + std::strerror(errno));
        return;
    }
}

void Simulator::heardFromMaster(const unsigned char* bytes, size_t count) {
    if (wire != nullptr)
        wire->fromMaster(bytes, count);
    if (tap != nullptr)
        tap->copy(bytes, count);
}

void Simulator::sentToMaster(const unsigned char* bytes, size_t count) {
    if (wire != nullptr)
        wire->fromDevice(bytes, count);
    if (tap != nullptr)
        tap->copy(bytes, count);
}

void Simulator::run(const sigset_t& waitMask) {
    // Paced bytes are a few microseconds apart; the default slack of 50 us
    // would bunch them.
    if (timing.byteTime().count() != 0)
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopRequested()) {
        pollfd input{master, POLLIN, 0};
        std::optional<Clock::time_point> wake = nextWake();
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            wake ? std::max(Clock::duration(0), *wake - Clock::now()) : Clock::duration(0));
        timespec limit{static_cast<time_t>(left.count() / 1000000000),
                       static_cast<long>(left.count() % 1000000000)};
        int ready = ppoll(&input, 1, wake ? &limit : nullptr, &waitMask);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the line: ") +
                                     std::strerror(errno));
        if (ready > 0)
            readRequests();
        writeDueReplyPieces();
        sendDueStreamFrame();
    }
}
