// One request at a time: a reply is planned whole when its request is
// complete, traced, then written in its timed pieces; a new request cuts off
// what is left of the previous reply, as a device would stop talking.
#include "simulator.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "answer_frame.hpp"
#include "line_writer.hpp"
#include "stop_signals.hpp"

namespace {
// Long enough for any reply to drain into a reading client.
constexpr int replyWriteLimitMs = 1000;

bool isDataAnswer(Answer::Kind kind) {
    return kind != Answer::Kind::None && kind != Answer::Kind::Signal && kind != Answer::Kind::Raw;
}

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}
}  // namespace

Simulator::Simulator(int master, const DeviceTable& devices, TraceWriter* trace,
                     std::optional<RandomFaults> randomFaults,
                     std::optional<StreamOptions> streamOptions)
    : master(master),
      devices(devices),
      trace(trace),
      randomFaults(randomFaults),
      started(Clock::now()) {
    if (streamOptions)
        stream.emplace(*streamOptions);
}

void Simulator::answer(const Bytes& raw, bool terminated) {
    abandonPendingReply();
    Dispatch dispatch = dispatchRequest(raw, terminated, devices);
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
    ++exchanges;
    if (trace != nullptr) {
        Bytes reply;
        for (const TimedWrite& write : writes)
            reply.insert(reply.end(), write.bytes.begin(), write.bytes.end());
        trace->exchange({exchanges, raw, dispatch, fault, randomFault, reply});
    }
    pending.assign(writes.begin(), writes.end());
    if (!pending.empty())
        nextPieceAt = Clock::now() + std::chrono::milliseconds(pending.front().waitMs);
    writeDueReplyPieces();
}

void Simulator::abandonPendingReply() {
    if (pending.empty())
        return;
    Bytes unsent;
    for (const TimedWrite& write : pending)
        unsent.insert(unsent.end(), write.bytes.begin(), write.bytes.end());
    pending.clear();
    if (trace != nullptr)
        trace->abandoned(exchanges, unsent);
}

void Simulator::writeDueReplyPieces() {
    while (!pending.empty() && (pending.front().waitMs == 0 || Clock::now() >= nextPieceAt)) {
        const Bytes& bytes = pending.front().bytes;
        size_t written = writeWithin(master, bytes.data(), bytes.size(), replyWriteLimitMs);
        if (written < bytes.size()) {
            pending.front().bytes.erase(pending.front().bytes.begin(),
                                        pending.front().bytes.begin() + written);
            abandonPendingReply();
            return;
        }
        pending.pop_front();
        if (!pending.empty())
            nextPieceAt = Clock::now() + std::chrono::milliseconds(pending.front().waitMs);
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
    if (written < frame.bytes.size() && trace != nullptr)
        trace->streamCut(frame.frame, Bytes(frame.bytes.begin() + written, frame.bytes.end()));
}

Simulator::Clock::time_point Simulator::streamDue() const {
    return started + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(stream->nextDueSeconds()));
}

int Simulator::pollTimeoutMs() const {
    int timeout = -1;
    if (!pending.empty())
        timeout = millisecondsUntil(nextPieceAt);
    if (stream && !stream->finished() && pending.empty()) {
        int streamTimeout = millisecondsUntil(streamDue());
        timeout = timeout < 0 ? streamTimeout : std::min(timeout, streamTimeout);
    }
    return timeout;
}

void Simulator::readRequests() {
    std::array<unsigned char, 4096> bytes;
    for (;;) {
        ssize_t got = read(master, bytes.data(), bytes.size());
        if (got > 0) {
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

void Simulator::run(const sigset_t& waitMask) {
    while (!stopRequested()) {
        pollfd input{master, POLLIN, 0};
        int timeout = pollTimeoutMs();
        timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
        int ready = ppoll(&input, 1, timeout < 0 ? nullptr : &limit, &waitMask);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the line: ") +
                                     std::strerror(errno));
        if (ready > 0)
            readRequests();
        writeDueReplyPieces();
        sendDueStreamFrame();
    }
}
