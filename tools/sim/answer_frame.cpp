// Data replies (header, data, CRC-8), signals and raw answers as line bytes.
#include "answer_frame.hpp"

#include "frame.hpp"
#include "slip_escape.hpp"

namespace {
// Builds the line bytes of one answer. answerFrame returns nothing for None and raw bytes
// untouched, and frames a signal as a single byte; the other kinds get address and command in
// front, their data from dataOf, and a check byte and framing from dataReply.
Bytes littleEndian(long value, int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(
            static_cast<unsigned char>((static_cast<unsigned long>(value) >> (8 * i)) & 0xFF));
    return bytes;
}

Bytes dataOf(const Answer& answer, const Bytes& arguments) {
    switch (answer.kind) {
    case Answer::Kind::Byte:
        return littleEndian(answer.value, 1);
    case Answer::Kind::Word:
        return littleEndian(answer.value, 2);
    case Answer::Kind::Long:
        return littleEndian(answer.value, 3);
    case Answer::Kind::Echo:
        return arguments;
    default:
        // Reached for Data; answerFrame deals with None, Raw and Signal before calling.
        return answer.bytes;
    }
}

Bytes dataReply(const Bytes& payload, bool badCheck) {
    Bytes body = payload;
    // The check covers the payload before escaping and is then escaped along with it. Inverting
    // all its bits guarantees a mismatch.
    unsigned char check = crc8(payload.data(), payload.size());
    body.push_back(badCheck ? static_cast<unsigned char>(check ^ 0xFF) : check);
    Bytes out;
    appendEscapedFrame(body, out);
    return out;
}
}  // namespace

Bytes answerFrame(const Answer& answer, unsigned address, unsigned command, const Bytes& arguments,
                  bool badCheck) {
    Bytes out;
    switch (answer.kind) {
    case Answer::Kind::None:
        return out;
    case Answer::Kind::Raw:
        return answer.bytes;
    case Answer::Kind::Signal:
        appendEscapedFrame({static_cast<unsigned char>(answer.value)}, out);
        return out;
    default: {
        Bytes payload = {static_cast<unsigned char>(address), static_cast<unsigned char>(command)};
        Bytes data = dataOf(answer, arguments);
        payload.insert(payload.end(), data.begin(), data.end());
        return dataReply(payload, badCheck);
    }
    }
}
