// What the virtual devices answer: per device and command id one reply,
// made of an answer (what is said) and a fault (how it is spoiled on the way).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

struct Answer {
    enum class Kind {
        None,    // nothing is said; only silence or an overlong reply may stand alone
        Byte,    // data reply of one byte
        Word,    // data reply of two bytes, low byte first
        Long,    // data reply of three bytes, low byte first
        Data,    // data reply of the given bytes
        Echo,    // data reply of the request's bytes behind its command id
        Signal,  // one signal byte
        Raw,     // exactly these bytes, unframed
    };
    Kind kind = Kind::None;
    long value = 0;  // Byte, Word, Long, Signal
    Bytes bytes;     // Data, Raw
};

struct Fault {
    int delayMs = 0;             // silence before the first byte
    std::vector<size_t> pieces;  // sizes of the first pieces; the rest follows
    int gapMs = 0;               // silence between pieces
    size_t leadingEnds = 0;      // END bytes in front of the reply
    Bytes noise;                 // bytes in front of the reply
    bool badCheck = false;       // check byte of a data reply inverted
    bool silent = false;         // nothing at all is written
    size_t overlong = 0;         // this many bytes without END replace the reply

    bool any() const {
        return delayMs != 0 || !pieces.empty() || leadingEnds != 0 || !noise.empty() || badCheck ||
               silent || overlong != 0;
    }
};

// How the line hands a request back to the host, as a half-duplex adapter
// without echo suppression does; the faults are those such an echo can have.
struct EchoPlay {
    std::optional<bool> on;            // unset: as --echo says
    std::vector<size_t> pieces;        // sizes of the first pieces; the rest follows
    int gapMs = 0;                     // silence between the pieces
    std::optional<size_t> cutAfter;    // only this many bytes come back
    std::optional<size_t> changeByte;  // the byte at this position comes back inverted

    bool any() const {
        return on.has_value() || !pieces.empty() || cutAfter.has_value() || changeByte.has_value();
    }
};

// An answer that changes on a clock, as a measured value does: the answers
// in turn, each for stepMs, counted from the simulator's start, and after
// the last the first again.
struct AnswerSteps {
    std::vector<Answer> answers;  // two or more; empty: the reply's answer stands
    long stepMs = 0;
};

struct Reply {
    Answer answer;  // with steps: the first of them
    AnswerSteps steps;
    Fault fault;
    EchoPlay echo;
};

struct Device {
    unsigned address = 0;
    std::string name;
    std::map<unsigned, Reply> commands;
    Reply unknownCommand;  // for command ids the table lacks
    Reply badCrc;          // for a request whose check byte is wrong
};

using DeviceTable = std::map<unsigned, Device>;

// Longest data, raw, noise or overlong byte run a description may ask for:
// far beyond any frame, small enough to fit the terminal's queue at once.
constexpr size_t maxDescribedBytes = 1024;
