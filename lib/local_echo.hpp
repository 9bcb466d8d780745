/// @file
/// Local echo: a half-duplex adapter without echo suppression hands the host
/// its own request back before the reply. Matching that echo is kept apart
/// from the terminal, so tests can feed it bytes in any pieces.
#pragma once

#include <cstddef>

#include "export.hpp"

/// Takes the echo of one request frame off the bytes received after it.
/// Never throws.
class TARVEX_API EchoMatcher {
public:
    /// `frame` is the frame just written and must outlive the matcher; a
    /// length of 0 expects no echo, so every byte is left for the reply.
    EchoMatcher(const unsigned char* frame, size_t length);

    /// Takes the echo's bytes off the front of the `count` received bytes at
    /// `bytes` and moves what follows them to the front; returns how many are
    /// left for the reply. Once a byte differs, nothing more is taken.
    size_t strip(unsigned char* bytes, size_t count);

    /// A byte came back that the frame does not have there: a collision.
    bool differs() const { return mismatch; }
    /// The whole frame has come back.
    bool complete() const { return matched == length; }

private:
    const unsigned char* frame;
    size_t length;
    size_t matched = 0;
    bool mismatch = false;
};
