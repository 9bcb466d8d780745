// CRC-8 and SLIP encoding and decoding.
#include "frame.hpp"

// Turns byte strings into END-terminated frames and back. Encoding takes the check byte over the
// unescaped payload before stuffing, so END appears only as the closing byte. Decoding undoes the
// stuffing but leaves any check byte in the output, unverified. No buffer size is checked here.
unsigned char crc8(const unsigned char* bytes, size_t length) {
    // Frames are at most 128 bytes, so the bitwise form is fast enough and
    // needs no table.
    unsigned crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<unsigned char>(crc);
}

namespace {
unsigned char* putEscaped(unsigned char byte, unsigned char* out) {
    if (byte == Slip::END) {
        *out++ = Slip::ESC;
        *out++ = Slip::ESC_END;
    } else if (byte == Slip::ESC) {
        *out++ = Slip::ESC;
        *out++ = Slip::ESC_ESC;
    } else {
        *out++ = byte;
    }
    return out;
}
}  // namespace

size_t encodeFrame(const unsigned char* payload, size_t length, unsigned char* out) {
    unsigned char* cursor = out;
    for (size_t i = 0; i < length; ++i)
        cursor = putEscaped(payload[i], cursor);
    // The check byte can itself equal END or ESC, so it is escaped too; an empty payload gives 00
    // C0.
    cursor = putEscaped(crc8(payload, length), cursor);
    *cursor++ = Slip::END;
    return static_cast<size_t>(cursor - out);
}

size_t escapeFrame(const unsigned char* body, size_t length, unsigned char* out) {
    unsigned char* cursor = out;
    for (size_t i = 0; i < length; ++i)
        cursor = putEscaped(body[i], cursor);
    *cursor++ = Slip::END;
    return static_cast<size_t>(cursor - out);
}

size_t decodeFrame(const unsigned char* raw, size_t length, unsigned char* out) {
    size_t written = 0;
    bool escaped = false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char byte = raw[i];
        if (byte == Slip::END)
            break;
        if (byte == Slip::ESC) {
            // Remembering the ESC instead of peeking ahead keeps a trailing one from reading past
            // `length`; it yields no output.
            escaped = true;
            continue;
        }
        if (escaped && byte == Slip::ESC_END)
            byte = Slip::END;
        else if (escaped && byte == Slip::ESC_ESC)
            byte = Slip::ESC;
        escaped = false;
        // `written` never exceeds `i`, so decoding in place overwrites only bytes already read: DB
        // DC becomes C0 at index 0.
        out[written++] = byte;
    }
    return written;
}
