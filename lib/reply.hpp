/// @file
/// Collection and classification of one reply, kept apart from the terminal so
/// that tests and fuzzers can feed it bytes in any pieces.
#pragma once

#include <array>
#include <cstddef>

#include "export.hpp"

/// Most bytes a reply may take on the line, its END included.
constexpr size_t replyLimit = 128;

/// END bytes in front of a reply are fill, but a line that sends nothing else
/// would hold the exchange for ever. A reply's worth of them ends the wait.
constexpr size_t leadingEndLimit = replyLimit;

/// Gathers the bytes of one reply as they arrive, then decodes and classifies
/// it. Never throws.
class TARVEX_API ReplyCollector {
public:
    /// Where a reply stands after accept().
    enum class Progress {
        Incomplete,  ///< wait for more bytes
        Complete,    ///< the END that closes the reply has arrived
        Overlong,    ///< replyLimit bytes kept without an END
        EndStorm,    ///< more than leadingEndLimit END bytes before the reply
    };

    /// Where the next read goes.
    unsigned char* space() { return buffer.data() + kept; }
    /// How many bytes the next read may bring.
    size_t room() const { return replyLimit - kept; }
    /// Nothing of a reply has come yet (END fill aside).
    bool empty() const { return kept == 0; }
    /// The bytes kept so far, before the reply is complete: a frame begun.
    const unsigned char* begun() const { return buffer.data(); }
    /// How many bytes begun() has.
    size_t begunLength() const { return kept; }

    /// Takes in `count` bytes that were just placed at space().
    Progress accept(size_t count);

    /// What a completed reply was.
    struct Outcome {
        int result;                 ///< data length or signal code
        bool lineFault;             ///< DSC or EER made by the line layer
        const unsigned char* data;  ///< the data bytes of a data reply
        size_t dataLength;          ///< how many bytes data has
    };

    /// Decodes the completed reply in place and classifies it; copies at most
    /// `capacity` data bytes to `reply`. A data reply's two header bytes
    /// stand just before `data`.
    Outcome classify(unsigned char* reply, size_t capacity);

    /// The bytes that came behind the completed reply's END in the same
    /// reads: the start of the next frame, when one followed at once.
    const unsigned char* trailing() const { return buffer.data() + endPosition + 1; }
    /// How many bytes trailing() has.
    size_t trailingLength() const { return kept - endPosition - 1; }

private:
    std::array<unsigned char, replyLimit> buffer{};
    size_t kept = 0;
    size_t droppedEnds = 0;
    size_t endPosition = 0;
};
