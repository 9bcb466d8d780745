// The pairing rules, frame by frame. What waits for a reply is at most one
// frame: a request, a frame shaped like a stream frame, or a damaged frame.
// The frame after it decides: within the reply window a signal, or a frame
// carrying its header, is its reply; after the window only a signal still
// is (late), and any other frame starts afresh.
#include "exchange_pairing.hpp"

#include "frame_cutter.hpp"
#include "line_rate.hpp"
#include "send_answers.hpp"
#include "signal_table.hpp"
#include "stream_header.hpp"
#include "tty_device.hpp"

namespace {
constexpr uint64_t replyWindowUs = replyWindowMs * 1000;

bool sameHeader(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return a.size() >= 2 && b.size() >= 2 && a[0] == b[0] && a[1] == b[1];
}

// The request kind whose payload and reply these are.
std::string requestKind(const CapturedExchange& exchange,
                        const std::vector<unsigned char>& payload) {
    size_t payloadLength = payload.size();
    if (exchange.reply == CapturedExchange::Reply::Data) {
        if (payloadLength != 2)
            return "raw";
        switch (exchange.data.size()) {
        case 1:
            return "ask byte";
        case 2:
            return "ask word";
        case 3:
            return "ask long";
        default:
            return "ask data";
        }
    }
    bool signal = exchange.reply == CapturedExchange::Reply::Signal;
    if (payloadLength == 2) {
        if (signal && sendAccepted(exchange.signal))
            return "send command";
        if (signal && exchange.signal == SignalCode::NOD)
            return "ask data";
        return "request";
    }
    if (payloadLength == 3)
        return "send byte";
    if (payloadLength == 4)
        return "send word";
    // sendData's second byte is the count of the data bytes behind it.
    if (payload[1] == payloadLength - 2)
        return "send data";
    return "request";
}
}  // namespace

bool looksLikeStreamFrame(const std::vector<unsigned char>& payload) {
    return payload.size() >= 2 && payload.size() % 2 == 0 && (payload[0] & 0x80) == 0 &&
           payload[1] == 0;
}

ExchangePairing::ExchangePairing(unsigned bitRate, Report report)
    : bitRate(bitRate), report(std::move(report)) {}

bool ExchangePairing::withinWindow(uint64_t sinceUs, uint64_t atUs, size_t lineBytes) const {
    // Times are those of ENDs, so the frame's own wire time comes off.
    uint64_t onWire = static_cast<uint64_t>(wireTime(lineBytes, bitRate, characterBits).count());
    return atUs <= sinceUs + onWire + replyWindowUs;
}

void ExchangePairing::heard(const HeardFrame& frame, uint64_t atUs) {
    idle(atUs);
    if (!waiting) {
        fresh(frame, atUs);
        return;
    }
    bool within = withinWindow(waiting->endUs, atUs, frame.line.size());
    switch (waiting->as) {
    case Waiting::As::Request:
        afterRequest(frame, atUs);
        return;
    case Waiting::As::MaybeStream:
        // Only a reply makes it a request: a signal or its own header.
        if (within && (frame.shape == HeardFrame::Shape::Signal ||
                       (frame.shape == HeardFrame::Shape::Intact &&
                        sameHeader(frame.payload, waiting->frame.payload)))) {
            answer(frame, atUs, false);
            return;
        }
        break;
    case Waiting::As::Damaged:
        if (within && frame.shape != HeardFrame::Shape::Damaged) {
            answer(frame, atUs, false);
            return;
        }
        break;
    }
    settle();
    fresh(frame, atUs);
}

void ExchangePairing::afterRequest(const HeardFrame& frame, uint64_t atUs) {
    const std::vector<unsigned char>& request = waiting->frame.payload;
    bool within = withinWindow(waiting->endUs, atUs, frame.line.size());
    switch (frame.shape) {
    case HeardFrame::Shape::Signal:
        answer(frame, atUs, false);
        return;
    case HeardFrame::Shape::Damaged:
        if (within) {
            answer(frame, atUs, false);
            return;
        }
        // Past the window it is more likely a request heard damaged.
        settle();
        fresh(frame, atUs);
        return;
    case HeardFrame::Shape::Intact:
        break;
    }
    if (within) {
        if (sameHeader(frame.payload, request)) {
            answer(frame, atUs, false);
            return;
        }
        // A device streaming while another is asked; the next frame tells.
        if (looksLikeStreamFrame(frame.payload)) {
            CapturedExchange stream = alone(frame, atUs);
            held.push_back(stream);
            return;
        }
        // Another header: a reply, or the next request sent too soon.
        answer(frame, atUs, true);
        return;
    }
    settle();
    fresh(frame, atUs);
}

void ExchangePairing::answer(const HeardFrame& frame, uint64_t atUs, bool ambiguous) {
    CapturedExchange exchange = waitingRequest();
    exchange.latencyUs = atUs - waiting->endUs;
    exchange.late = !withinWindow(waiting->endUs, atUs, frame.line.size());
    exchange.ambiguous = ambiguous;
    switch (frame.shape) {
    case HeardFrame::Shape::Signal:
        exchange.reply = CapturedExchange::Reply::Signal;
        exchange.signal = frame.payload[0];
        break;
    case HeardFrame::Shape::Damaged:
        exchange.reply = CapturedExchange::Reply::Damaged;
        exchange.damage = frame.damage;
        exchange.damaged = true;
        break;
    case HeardFrame::Shape::Intact:
        exchange.reply = CapturedExchange::Reply::Data;
        exchange.data.assign(frame.payload.begin() + 2, frame.payload.end());
        break;
    }
    if (waiting->as != Waiting::As::Damaged)
        exchange.kind = requestKind(exchange, waiting->frame.payload);
    lastReply = Reply{exchange.address, exchange.command, atUs};
    waiting.reset();
    report(exchange);
    reportHeld(false);
}

void ExchangePairing::fresh(const HeardFrame& frame, uint64_t atUs) {
    switch (frame.shape) {
    case HeardFrame::Shape::Signal: {
        CapturedExchange exchange = alone(frame, atUs);
        // Right behind a reply it is a second answer; else nobody asked.
        if (lastReply && withinWindow(lastReply->endUs, atUs, frame.line.size())) {
            exchange.collision = true;
            exchange.address = lastReply->address;
            exchange.command = lastReply->command;
        } else {
            exchange.stray = true;
        }
        report(exchange);
        return;
    }
    case HeardFrame::Shape::Damaged:
        waiting = Waiting{Waiting::As::Damaged, frame, atUs};
        break;
    case HeardFrame::Shape::Intact:
        waiting = Waiting{
            looksLikeStreamFrame(frame.payload) ? Waiting::As::MaybeStream : Waiting::As::Request,
            frame, atUs};
        break;
    }
    lastReply.reset();
}

CapturedExchange ExchangePairing::alone(const HeardFrame& frame, uint64_t atUs) const {
    CapturedExchange exchange;
    exchange.timeUs = atUs;
    const std::vector<unsigned char>& payload = frame.payload;
    switch (frame.shape) {
    case HeardFrame::Shape::Signal:
        exchange.kind = "signal";
        exchange.reply = CapturedExchange::Reply::Signal;
        exchange.signal = payload[0];
        break;
    case HeardFrame::Shape::Damaged:
        exchange.kind = "damaged";
        exchange.reply = CapturedExchange::Reply::Damaged;
        exchange.damage = frame.damage;
        exchange.damaged = true;
        break;
    case HeardFrame::Shape::Intact:
        exchange.kind = "stream";
        exchange.tag = streamTag(payload[0]);
        exchange.sequence = streamSequence(payload[0]);
        exchange.data.assign(payload.begin() + 2, payload.end());
        break;
    }
    return exchange;
}

CapturedExchange ExchangePairing::waitingRequest() const {
    CapturedExchange exchange;
    exchange.timeUs = waiting->endUs;
    exchange.isRequest = true;
    if (waiting->as == Waiting::As::Damaged) {
        exchange.kind = "damaged";
        exchange.damage = waiting->frame.damage;
        exchange.damaged = true;
        return exchange;
    }
    const std::vector<unsigned char>& payload = waiting->frame.payload;
    exchange.address = payload[0];
    exchange.command = payload[1];
    exchange.arguments.assign(payload.begin() + 2, payload.end());
    return exchange;
}

void ExchangePairing::settle() {
    CapturedExchange exchange;
    switch (waiting->as) {
    case Waiting::As::Request:
        exchange = waitingRequest();
        exchange.kind = requestKind(exchange, waiting->frame.payload);
        break;
    case Waiting::As::MaybeStream:
    case Waiting::As::Damaged:
        exchange = alone(waiting->frame, waiting->endUs);
        break;
    }
    bool unanswered = waiting->as == Waiting::As::Request;
    waiting.reset();
    report(exchange);
    // With no reply after all, a stream frame in the window may have been it.
    reportHeld(unanswered);
}

void ExchangePairing::reportHeld(bool ambiguous) {
    for (CapturedExchange& stream : held) {
        stream.ambiguous = ambiguous;
        report(stream);
    }
    held.clear();
}

void ExchangePairing::idle(uint64_t nowUs) {
    if (!waiting)
        return;
    // Past the window, and past the longest frame that began within it.
    uint64_t longest =
        static_cast<uint64_t>(wireTime(longestLineFrame + 1, bitRate, characterBits).count());
    uint64_t settledAt =
        waiting->as == Waiting::As::Request ? lateReplyHoldUs : replyWindowUs + longest;
    if (nowUs > waiting->endUs + settledAt)
        settle();
}

void ExchangePairing::finish() {
    if (waiting)
        settle();
}
