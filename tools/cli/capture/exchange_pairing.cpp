// The pairing rules, frame by frame. A request waits for the frame after it:
// a signal, a damaged frame within the window or a frame with its header is
// its reply; an identical frame is the request sent again; a stream frame
// passes by; anything else starts the next exchange.
#include "exchange_pairing.hpp"

#include "signal_table.hpp"
#include "tty_device.hpp"

namespace {
// Sorts the frames of a line into requests and replies with a small state machine. At most one
// request is pending; heard lets idle expire it, then either answers it, closes it unanswered or
// lets a stream frame pass, and hands frames with no pending request to fresh. A request that is
// answered or closed becomes previous, which fresh and alone consult to recognise second or
// belated replies. Finished exchanges go out through the report callback. Frames must be fed in
// time order, and finish must be called last or a waiting request goes unreported.
constexpr unsigned bitsPerCharacter = 10;
constexpr uint64_t replyWindowUs = replyWindowMs * 1000;

// Shorter payloads, such as a one-byte signal, never match.
bool sameHeader(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    return a.size() >= 2 && b.size() >= 2 && a[0] == b[0] && a[1] == b[1];
}

bool acceptsSend(int code) {
    return code == SignalCode::ACK || code == SignalCode::ACY || code == SignalCode::ACW;
}

// The request kind whose payload and reply these are.
std::string requestKind(const CapturedExchange& exchange,
                        const std::vector<unsigned char>& payload) {
    // The length includes address and command, so 2 means a request without arguments. The reply
    // must already be filled in, because a two-byte request is told apart by its answer alone.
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
        if (signal && acceptsSend(exchange.signal))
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
    return payload.size() >= 4 && payload.size() % 2 == 0 && (payload[0] & 0x80) == 0 &&
           payload[1] == 0;
}

ExchangePairing::ExchangePairing(unsigned bitRate, Report report)
    : bitRate(bitRate), report(std::move(report)) {}

bool ExchangePairing::withinWindow(uint64_t sinceUs, uint64_t atUs, size_t lineBytes) const {
    // Times are those of ENDs, so the reply's own wire time comes off.
    uint64_t onWire = static_cast<uint64_t>(wireTime(lineBytes, bitRate, bitsPerCharacter).count());
    // Kept as a sum, since subtracting unsigned times could wrap below zero. With sinceUs 1000 and
    // 800 us on the wire, a frame may end as late as 1800 plus the window.
    return atUs <= sinceUs + onWire + replyWindowUs;
}

void ExchangePairing::heard(const HeardFrame& frame, uint64_t atUs) {
    // Must come first, or a frame arriving after the hold time would be taken as the answer to an
    // expired request.
    idle(atUs);
    if (!pending) {
        fresh(frame, atUs);
        return;
    }
    bool within = withinWindow(pending->endUs, atUs, frame.line.size());
    switch (frame.shape) {
    case HeardFrame::Shape::Signal:
        answer(frame, atUs);
        return;
    case HeardFrame::Shape::Damaged:
        // Long after, it is more likely noise or a broken request.
        if (within) {
            answer(frame, atUs);
            return;
        }
        break;
    case HeardFrame::Shape::Intact:
        // Tested before the header, which an identical frame shares too; otherwise a repeated
        // request would pass for a data reply.
        if (frame.payload == pending->payload)
            break;
        // The request's header is enough even after the window, giving a late reply. With another
        // header the frame must be in time and not shaped like a stream frame.
        if (sameHeader(frame.payload, pending->payload) ||
            (within && !looksLikeStreamFrame(frame.payload))) {
            answer(frame, atUs);
            return;
        }
        if (looksLikeStreamFrame(frame.payload)) {
            CapturedExchange stream;
            // The request stays pending, so its own reply can still follow.
            alone(stream, frame, atUs);
            report(stream);
            return;
        }
        break;
    }
    // Closing first moves the request to previous, where fresh looks for it.
    closeUnanswered();
    fresh(frame, atUs);
}

void ExchangePairing::answer(const HeardFrame& frame, uint64_t atUs) {
    CapturedExchange exchange = waitingRequest();
    // Runs from END to END and so includes the reply's wire time, which the late test takes off: a
    // request ending at 1000 and a reply ending at 3130 give 2130 us.
    exchange.latencyUs = atUs - pending->endUs;
    exchange.late = !withinWindow(pending->endUs, atUs, frame.line.size());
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
    // Has to follow the switch, since the kind depends on the reply and its data length.
    exchange.kind = requestKind(exchange, pending->payload);
    pending->replyEndUs = atUs;
    previous = std::move(pending);
    // A moved-from optional still counts as holding a value, so without the reset the request
    // would seem to be waiting still.
    pending.reset();
    report(exchange);
}

void ExchangePairing::fresh(const HeardFrame& frame, uint64_t atUs) {
    // Holds only if the previous request was answered; one closed unanswered has no replyEndUs.
    bool afterReply = previous && previous->replyEndUs &&
                      withinWindow(*previous->replyEndUs, atUs, frame.line.size());
    bool replyToPrevious = previous && frame.shape == HeardFrame::Shape::Intact &&
                           sameHeader(frame.payload, previous->payload) &&
                           frame.payload != previous->payload;
    if (frame.shape == HeardFrame::Shape::Intact && !replyToPrevious &&
        !looksLikeStreamFrame(frame.payload)) {
        pending = Request{frame.payload, atUs, std::nullopt};
        return;
    }
    CapturedExchange exchange;
    alone(exchange, frame, atUs);
    if (frame.shape != HeardFrame::Shape::Intact || replyToPrevious) {
        // A reply-like frame right after a reply is a second answer; with no
        // request before it at all, a stray one.
        if (afterReply) {
            exchange.collision = true;
            exchange.address = previous->payload[0];
            exchange.command = previous->payload[1];
        } else if (frame.shape != HeardFrame::Shape::Damaged) {
            exchange.stray = true;
        }
    }
    report(exchange);
}

void ExchangePairing::alone(CapturedExchange& exchange, const HeardFrame& frame,
                            uint64_t atUs) const {
    exchange.timeUs = atUs;
    switch (frame.shape) {
    case HeardFrame::Shape::Signal:
        exchange.kind = "signal";
        exchange.reply = CapturedExchange::Reply::Signal;
        exchange.signal = frame.payload[0];
        return;
    case HeardFrame::Shape::Damaged:
        exchange.kind = "damaged";
        exchange.reply = CapturedExchange::Reply::Damaged;
        exchange.damage = frame.damage;
        exchange.damaged = true;
        return;
    case HeardFrame::Shape::Intact:
        break;
    }
    const std::vector<unsigned char>& payload = frame.payload;
    // A stream-shaped payload with the previous request's header is more likely a reply to it.
    if (looksLikeStreamFrame(payload) && !(previous && sameHeader(payload, previous->payload))) {
        exchange.kind = "stream";
        // The low five bits are the tag and the next two the sequence: 0x45 gives tag 5, sequence
        // 2.
        exchange.tag = payload[0] & 0x1F;
        exchange.sequence = (payload[0] >> 5) & 3;
        exchange.data.assign(payload.begin() + 2, payload.end());
        return;
    }
    exchange.kind = "reply";
    exchange.reply = CapturedExchange::Reply::Data;
    exchange.address = payload[0];
    exchange.command = payload[1];
    exchange.data.assign(payload.begin() + 2, payload.end());
}

CapturedExchange ExchangePairing::waitingRequest() const {
    CapturedExchange exchange;
    const std::vector<unsigned char>& payload = pending->payload;
    exchange.timeUs = pending->endUs;
    exchange.isRequest = true;
    exchange.address = payload[0];
    exchange.command = payload[1];
    exchange.arguments.assign(payload.begin() + 2, payload.end());
    return exchange;
}

void ExchangePairing::closeUnanswered() {
    CapturedExchange exchange = waitingRequest();
    exchange.kind = requestKind(exchange, pending->payload);
    // replyEndUs stays empty, so a reply turning up later is marked stray and not a collision.
    previous = std::move(pending);
    pending.reset();
    report(exchange);
}

void ExchangePairing::idle(uint64_t nowUs) {
    // A request that ended at 1000000 is still held at 1500000 and reported from 1500001 on.
    if (pending && nowUs > pending->endUs + lateReplyHoldUs)
        closeUnanswered();
}

void ExchangePairing::finish() {
    if (pending)
        closeUnanswered();
}
