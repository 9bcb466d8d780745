// What the two header bytes of a data reply tell: the object learns, per
// address and command, which header the device's replies carry, keeps the
// requests whose own reply never came, and notes the headers of frames that
// arrive unasked (a device's data stream). Pure, for tests without a line.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "open_options.hpp"

// A request's address and command id, or a data reply's two header bytes.
struct Header {
    unsigned char address;
    unsigned char command;
    bool operator==(const Header& other) const {
        return address == other.address && command == other.command;
    }
    bool operator!=(const Header& other) const { return !(*this == other); }
};

class ReplyJudge {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        take,         // this request's reply
        stray,        // not this request's: discarded, the wait goes on
        provisional,  // taken unless a reply this request's own follows
                      // within a reply window
    };

    // Requests kept as unanswered at most, and for how long after their
    // exchange ended: a late reply comes within milliseconds.
    static constexpr size_t unansweredKept = 4;
    static constexpr std::chrono::milliseconds unansweredKeptFor{1000};
    static constexpr std::chrono::milliseconds openedKeptFor{10};
    // Pairs whose reply header is learned; the least recently learned goes.
    static constexpr size_t pairsKept = 32;
    // Headers of frames that came unasked; one seen this often, each time
    // within keptFor of the last, is a stream's.
    static constexpr size_t unaskedKept = 8;
    static constexpr unsigned streamSightings = 2;

    // The port was just opened: a previous owner's late reply, with any
    // header, may still come within openedKeptFor, which the new object's
    // first quiet wait covers.
    void opened(Clock::time_point now);
    // `request` went out and its exchange ended at `now` without its reply.
    void unanswered(Header request, Clock::time_point now);

    // The verdict on a data reply headed `reply` to `request` (null for a
    // request under two bytes, which has no header and takes every reply).
    // A stream's frame never answers a pair not known to echo, even one
    // headed like the request.
    Verdict judge(Header reply, const Header* request, ReplyHeader mode,
                  Clock::time_point now) const;
    // A data reply headed `reply` was taken for `request`: learned.
    void taken(const Header* request, Header reply, Clock::time_point now);
    // A data reply headed `reply` was discarded as a stray: an unanswered
    // request it answers has had its reply; one that answers none came
    // unasked.
    void discarded(Header reply, Clock::time_point now);

    // Whether a data reply headed `reply`, taken now, may be a late one of
    // an earlier request: one of the unanswered requests may be answered
    // with that header.
    bool mayBeLate(Header reply, Clock::time_point now) const;
    // Whether a signal taken now may be a late one: a signal has no header,
    // so any unanswered request may have it.
    bool signalMayBeLate(Clock::time_point now) const;
    // Whether a data frame headed `frame`, heard outside an exchange, may be
    // a late reply of this object; one that cannot is noted as unasked.
    bool mayBeOurs(Header frame, Clock::time_point now);

    // A stream's header: seen twice, or once when nothing else could have
    // sent it; `twice` asks for the first.
    bool isStream(Header header, Clock::time_point now, bool twice) const;

private:
    struct Unanswered {
        Header request;
        Clock::time_point ended;
        bool used;
        // The open: any header.
        bool anyHeader;
    };
    struct Pair {
        Header request;
        Header reply;
        Clock::time_point used;
        bool known;
    };
    struct Unasked {
        Header header;
        Clock::time_point seen;
        unsigned sightings;
        // Seen when no unanswered request could have had it.
        bool certain;
    };

    const Pair* learned(Header request) const;
    bool answersWith(const Unanswered& entry, Header reply) const;
    // Whether an unanswered request may be answered with any header.
    bool anyHeaderPending(Clock::time_point now) const;
    // Whether an unanswered request, by its header or its pair's learned
    // reply header, may be answered by a frame headed `header`.
    bool explained(Header header, Clock::time_point now) const;
    // Counts a frame headed `header` that came with no request of this
    // object to explain it; whether its header is now a stream's.
    bool sighted(Header header, Clock::time_point now, bool certain);
    bool live(const Unanswered& entry, Clock::time_point now) const;

    std::array<Unanswered, unansweredKept> waiting{};
    size_t nextWaiting = 0;
    std::array<Pair, pairsKept> pairs{};
    mutable size_t lastPair = 0;
    std::array<Unasked, unaskedKept> unasked{};
};
