/// @file
/// The record of the last exchange: what was sent and what came, as values
/// for programs, beside the log line, which is for people.
#pragma once

#include <cstddef>
#include <vector>

/// What the last exchange of a device object sent and received. Filled by
/// the terminal's transaction; other line layers may leave it empty.
struct ExchangeRecord {
    /// How the exchange ended.
    enum class Outcome {
        notSent,     ///< an error ended it before the request went out whole
        unfinished,  ///< an error (or the interrupt hook) ended it after
        data,        ///< a data reply was taken: reply holds its data
        signal,      ///< the device answered with the signal `code`
        lineFault,   ///< the line layer ended it with `code` (DSC, EER, COL)
    };
    /// The request's payload, as the log shows it.
    std::vector<unsigned char> request;
    /// Each frame discarded as not this request's reply: its header and
    /// data, without the check byte.
    std::vector<std::vector<unsigned char>> strays;
    /// The data bytes of a data reply, all of them (the caller's reply
    /// buffer may have taken fewer).
    std::vector<unsigned char> reply;
    /// The two header bytes the data reply came with: the request's own
    /// address and command id, unless a lenient header took a reply headed
    /// otherwise. Empty for every other outcome.
    std::vector<unsigned char> replyHeader;
    /// The signal or line-fault code, or the data length of a data reply.
    int code = 0;
    /// Line settings that another program had changed were put back.
    bool settingsRestored = false;
    /// How it ended.
    Outcome outcome = Outcome::notSent;

    /// Starts the record of a new exchange of the `length` bytes at
    /// `request`. The vectors keep their room, so once they have grown a
    /// new record allocates nothing.
    void begin(const unsigned char* request, size_t length) {
        this->request.assign(request, request + length);
        strays.clear();
        reply.clear();
        replyHeader.clear();
        code = 0;
        settingsRestored = false;
        outcome = Outcome::notSent;
    }
};
