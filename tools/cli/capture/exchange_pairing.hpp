// Pairing the frames heard on a line into exchanges. A listener does not
// know who sent a frame, so replies go with requests by order (the frame
// after a request), timing (within the reply window, or late) and header (a
// data reply starts with its request's address and command).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "heard_frame.hpp"

struct CapturedExchange {
    enum class Reply { None, Data, Signal, Damaged };
    // The end of the request, or of the frame when it answers none.
    uint64_t timeUs = 0;
    std::optional<unsigned> address;
    std::optional<unsigned> command;
    // What the exchange looks like: "ask word", "send byte", ... for a
    // request; "reply", "signal", "stream" or "damaged" for a frame alone.
    std::string kind;
    // The request's bytes after address and command.
    std::vector<unsigned char> arguments;
    bool isRequest = false;
    Reply reply = Reply::None;
    std::vector<unsigned char> data;  // of a data reply or a stream frame
    int signal = 0;
    std::string damage;  // of a damaged reply or frame
    // From the end of the request to the end of its reply.
    std::optional<uint64_t> latencyUs;
    unsigned tag = 0;  // of a stream frame
    unsigned sequence = 0;
    bool late = false;       // the reply began after the reply window
    bool stray = false;      // a reply with no request
    bool collision = false;  // a second reply to one request
    bool damaged = false;
};

// How long after a request a reply may still come as a late one; after
// that the request is reported without a reply.
constexpr uint64_t lateReplyHoldUs = 500000;

class ExchangePairing {
public:
    using Report = std::function<void(const CapturedExchange&)>;

    // `bitRate` is the line's, for the time a reply takes on the wire.
    ExchangePairing(unsigned bitRate, Report report);

    // A frame whose END arrived at `atUs`.
    void heard(const HeardFrame& frame, uint64_t atUs);
    // Reports a request whose late reply can no longer come by `nowUs`.
    void idle(uint64_t nowUs);
    // Reports the request still waiting, at the end of a capture.
    void finish();

private:
    struct Request {
        std::vector<unsigned char> payload;
        uint64_t endUs;
        // When its reply ended; none while it waits or when none came.
        std::optional<uint64_t> replyEndUs;
    };

    void fresh(const HeardFrame& frame, uint64_t atUs);
    void answer(const HeardFrame& frame, uint64_t atUs);
    void closeUnanswered();
    // The waiting request's fields, without its reply.
    CapturedExchange waitingRequest() const;
    // Whether a frame of `lineBytes` bytes ending at `atUs` began within the
    // reply window after `sinceUs`.
    bool withinWindow(uint64_t sinceUs, uint64_t atUs, size_t lineBytes) const;
    void alone(CapturedExchange& exchange, const HeardFrame& frame, uint64_t atUs) const;

    unsigned bitRate;
    Report report;
    std::optional<Request> pending;
    // The request before, answered or not, for replies that come after it closed.
    std::optional<Request> previous;
};

// Whether a payload is shaped like a stream frame: a header whose top bit is
// clear, a zero byte, and at least one whole 16-bit word.
bool looksLikeStreamFrame(const std::vector<unsigned char>& payload);
