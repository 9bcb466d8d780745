/// @file
/// The wire frame: CRC-8 check byte and SLIP byte stuffing. Pure functions over
/// bytes, shared by the transaction, the stream reader, the tools and the
/// fuzzers; none of them throws.
#pragma once

#include <cstddef>

#include "export.hpp"

/// The SLIP bytes.
namespace Slip {
/// Closes a frame.
constexpr unsigned char END = 0xC0;
/// Starts an escape: END is sent as ESC ESC_END, ESC as ESC ESC_ESC.
constexpr unsigned char ESC = 0xDB;
/// Follows ESC for an END byte of the body.
constexpr unsigned char ESC_END = 0xDC;
/// Follows ESC for an ESC byte of the body.
constexpr unsigned char ESC_ESC = 0xDD;
}  // namespace Slip

/// Room that encodeFrame needs for a payload of `length` bytes.
constexpr size_t maxFrameLength(size_t length) {
    return 2 * length + 3;
}

/// CRC-8, polynomial 0x07, initial value 0, no reflection, no final XOR.
TARVEX_API unsigned char crc8(const unsigned char* bytes, size_t length);

/// Writes the escaped payload, its escaped CRC-8 and one END to `out`, which
/// must hold maxFrameLength(length) bytes; returns the frame's length.
TARVEX_API size_t encodeFrame(const unsigned char* payload, size_t length, unsigned char* out);

/// Writes `body` escaped and one END, adding no check byte: for signals and
/// for bodies that carry their own. `out` must hold 2 * length + 1 bytes;
/// returns the frame's length.
TARVEX_API size_t escapeFrame(const unsigned char* body, size_t length, unsigned char* out);

/// Decodes `raw` up to its first END or its end into `out`, which may equal
/// `raw` and needs `length` bytes at most; returns the decoded length. An
/// ESC followed by any other byte gives that byte.
TARVEX_API size_t decodeFrame(const unsigned char* raw, size_t length, unsigned char* out);
