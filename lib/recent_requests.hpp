// The requests whose own reply never came, kept a short while so that their
// late answers are known for what they are when they reach a later exchange.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

#include "export.hpp"
#include "open_options.hpp"

/// Requests kept as unanswered at most.
constexpr size_t unansweredKept = 4;
/// How long a request is kept as unanswered after its exchange ended: a
/// late reply comes within milliseconds, and a second is far beyond any
/// device's turnaround.
constexpr std::chrono::milliseconds unansweredKeptFor{1000};

/// The last unansweredKept requests whose own reply never came, each for
/// unansweredKeptFor after its exchange ended, and the judgement of a data
/// reply's header against them. Never throws.
class TARVEX_API RecentRequests {
public:
    /// The clock the times are taken from.
    using Clock = std::chrono::steady_clock;

    /// Notes the request `request` (`length` bytes) whose exchange ended at
    /// `now` without its reply; one under two bytes has no header to note.
    void remember(const unsigned char* request, size_t length, Clock::time_point now);

    /// Whether a data reply headed by `header` (two bytes) is a stray for
    /// the request `request` of `length` bytes, judged by `mode`: lenient,
    /// a stray is headed like a remembered request and unlike this one;
    /// strict, every reply not headed like this request is one (a request
    /// under two bytes is judged leniently). A remembered request whose
    /// stray came is forgotten: it has had its one reply.
    bool takeStray(const unsigned char* header, const unsigned char* request, size_t length,
                   ReplyHeader mode, Clock::time_point now);

private:
    struct Entry {
        unsigned char header[2];
        Clock::time_point ended;
        bool used;
    };
    std::array<Entry, unansweredKept> entries{};
    size_t next = 0;
};
