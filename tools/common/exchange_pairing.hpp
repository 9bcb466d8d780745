// Pairing the frames heard on a half-duplex line into exchanges. A listener
// does not know who sent a frame; a request and a data reply have the same
// shape, so order and time tell them apart and the header only confirms:
// the first frame within the reply window after a request is its reply, a
// signal is always a reply, and any other frame after a reply, a silence or
// a request whose window has passed is a request. What stays open is
// flagged `ambiguous` instead of guessed silently.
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
    // request; "signal", "stream" or "damaged" for a frame that is none.
    std::string kind;
    // The request's bytes after address and command.
    std::vector<unsigned char> arguments;
    // A request, or a damaged frame that was answered like one.
    bool isRequest = false;
    Reply reply = Reply::None;
    std::vector<unsigned char> data;  // of a data reply or a stream frame
    int signal = 0;
    // Of a damaged reply, or of the damaged frame itself (kind "damaged").
    std::string damage;
    // From the end of the request to the end of its reply.
    std::optional<uint64_t> latencyUs;
    unsigned tag = 0;  // of a stream frame
    unsigned sequence = 0;
    bool late = false;       // a signal that began after the reply window
    bool ambiguous = false;  // the bytes and times allow another reading
    bool stray = false;      // a signal with no request
    bool collision = false;  // a second signal right behind a reply
    bool damaged = false;
};

// How long after a request a signal may still come as its late reply;
// after that the request is reported without a reply.
constexpr uint64_t lateReplyHoldUs = 500000;

class ExchangePairing {
public:
    using Report = std::function<void(const CapturedExchange&)>;

    // `bitRate` is the line's, for the time a frame takes on the wire.
    ExchangePairing(unsigned bitRate, Report report);

    // A frame whose END arrived at `atUs`.
    void heard(const HeardFrame& frame, uint64_t atUs);
    // Settles what can no longer get a reply by `nowUs`.
    void idle(uint64_t nowUs);
    // Settles what still waits, at the end of a capture.
    void finish();

private:
    // A frame that a reply may still follow.
    struct Waiting {
        // A request; a frame shaped like a stream frame (a request only if a
        // reply follows); a damaged frame (perhaps a request the listener
        // heard damaged).
        enum class As { Request, MaybeStream, Damaged };
        As as;
        HeardFrame frame;
        uint64_t endUs;
    };
    struct Reply {
        std::optional<unsigned> address;
        std::optional<unsigned> command;
        uint64_t endUs;
    };

    void fresh(const HeardFrame& frame, uint64_t atUs);
    void answer(const HeardFrame& frame, uint64_t atUs, bool ambiguous);
    void afterRequest(const HeardFrame& frame, uint64_t atUs);
    // Reports the waiting frame as what it is when no reply came.
    void settle();
    void reportHeld(bool ambiguous);
    CapturedExchange waitingRequest() const;
    CapturedExchange alone(const HeardFrame& frame, uint64_t atUs) const;
    // Whether a frame of `lineBytes` bytes ending at `atUs` began within the
    // reply window after `sinceUs`.
    bool withinWindow(uint64_t sinceUs, uint64_t atUs, size_t lineBytes) const;

    unsigned bitRate;
    Report report;
    std::optional<Waiting> waiting;
    // Stream frames heard while a request waits for its reply.
    std::vector<CapturedExchange> held;
    // The last reply, for a second answer right behind it.
    std::optional<Reply> lastReply;
};

// Whether a payload is shaped like a stream frame as devices send them: a
// header with its top bit clear (tag and sequence number), a zero byte, and
// whole 16-bit words, none at all included.
bool looksLikeStreamFrame(const std::vector<unsigned char>& payload);
