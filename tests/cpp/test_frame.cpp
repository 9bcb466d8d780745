// CRC-8 check values and the SLIP framing examples, as literal wire bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame.hpp"

using Bytes = std::vector<unsigned char>;

namespace {
// Compares the checksum, the encoder and the decoder with literal wire bytes. encoded() and
// decoded() allocate for the longest possible result and then cut the buffer to the length the
// call returns. The Encode table serves two tests, so each of its frames is both produced and
// taken apart again. Escape uses the same case type for bodies that get no check byte.
Bytes encoded(const Bytes& payload) {
    Bytes out(maxFrameLength(payload.size()));
    out.resize(encodeFrame(payload.data(), payload.size(), out.data()));
    return out;
}

Bytes decoded(const Bytes& raw) {
    // Decoding never lengthens its input: an escape pair shrinks to one byte and END is dropped.
    Bytes out(raw.size());
    out.resize(decodeFrame(raw.data(), raw.size(), out.data()));
    return out;
}
}  // namespace

struct CrcCase {
    Bytes input;
    unsigned char crc;
};

class Crc8 : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc8, MatchesCheckValue) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(crc8(c.input.data(), c.input.size()), c.crc);
}

// The last two inputs have the check bytes 0xC0 and 0xDB, the two values that must be escaped on
// the line. The Encode table uses the same payloads to show that the check byte is escaped like
// the rest.
INSTANTIATE_TEST_SUITE_P(
    CheckValues, Crc8,
    ::testing::Values(CrcCase{{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xF4},
                      CrcCase{{'a', 'b', 'c'}, 0x5F}, CrcCase{{0x01, 0x02}, 0x1B},
                      CrcCase{{}, 0x00}, CrcCase{{0x00}, 0x00}, CrcCase{{0xC0, 0xDB, 0x41}, 0x60},
                      CrcCase{{0x41, 0x81}, 0xC0}, CrcCase{{0x41, 0x84}, 0xDB}));

struct EncodeCase {
    Bytes payload;
    Bytes frame;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, GivesWireBytes) {
    EXPECT_EQ(encoded(GetParam().payload), GetParam().frame);
}

TEST_P(Encode, DecodesBackToPayloadAndCrc) {
    Bytes body = decoded(GetParam().frame);
    // The decoder leaves the check byte at the end of the body, hence one byte more. The test must
    // stop here on a wrong size, since end() - 1 below needs a body that is not empty.
    ASSERT_EQ(body.size(), GetParam().payload.size() + 1);
    EXPECT_EQ(Bytes(body.begin(), body.end() - 1), GetParam().payload);
    // Running the checksum over a payload and its own check byte gives 0, so a receiver can test a
    // whole body in one pass: 01 02 1B gives 0.
    EXPECT_EQ(crc8(body.data(), body.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Examples, Encode,
                         ::testing::Values(EncodeCase{{0x01, 0x02}, {0x01, 0x02, 0x1B, 0xC0}},
                                           EncodeCase{{0xC0, 0xDB, 0x41},
                                                      {0xDB, 0xDC, 0xDB, 0xDD, 0x41, 0x60, 0xC0}},
                                           EncodeCase{{0x41, 0x81}, {0x41, 0x81, 0xDB, 0xDC, 0xC0}},
                                           EncodeCase{{0x41, 0x84}, {0x41, 0x84, 0xDB, 0xDD, 0xC0}},
                                           EncodeCase{{}, {0x00, 0xC0}}));

// Signals go on the line without a check byte, escaped like any body.
class Escape : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Escape, AddsNoCheckByte) {
    const Bytes& body = GetParam().payload;
    // Each byte may turn into two, and END adds one: the body C0 fills all 3 bytes with DB DC C0.
    Bytes out(2 * body.size() + 1);
    out.resize(escapeFrame(body.data(), body.size(), out.data()));
    EXPECT_EQ(out, GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(Signals, Escape,
                         ::testing::Values(EncodeCase{{0x87}, {0x87, 0xC0}},
                                           EncodeCase{{0xC0}, {0xDB, 0xDC, 0xC0}},
                                           EncodeCase{{0xDB}, {0xDB, 0xDD, 0xC0}},
                                           EncodeCase{{}, {0xC0}}));

struct DecodeCase {
    Bytes raw;
    Bytes body;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, FollowsEscapeRules) {
    EXPECT_EQ(decoded(GetParam().raw), GetParam().body);
}

// decodeFrame is lenient where judgeFrame reports damage. An escape before an ordinary byte is
// dropped and the byte kept, one before END gives nothing, and in DB DB DD the second DB starts a
// new escape, leaving a single DB. DC and DD without an escape stand for themselves. Decoding
// stops at the first END, or at the end of the input if there is none.
INSTANTIATE_TEST_SUITE_P(
    Examples, Decode,
    ::testing::Values(DecodeCase{{0x87, 0xC0}, {0x87}}, DecodeCase{{0xDB, 0xDC, 0xC0}, {0xC0}},
                      DecodeCase{{0x05, 0x10, 0xDB, 0xDC, 0xDB, 0xDD, 0x0E, 0xC0},
                                 {0x05, 0x10, 0xC0, 0xDB, 0x0E}},
                      DecodeCase{{0xDB, 0x41, 0xDC, 0xC0}, {0x41, 0xDC}},
                      DecodeCase{{0xDB, 0xC0}, {}}, DecodeCase{{0xDB, 0xDB, 0xDD}, {0xDB}},
                      DecodeCase{{0xDC, 0xDD}, {0xDC, 0xDD}},
                      DecodeCase{{0x01, 0xC0, 0x02}, {0x01}}));

TEST(Decode, WorksInPlace) {
    Bytes buffer{0x05, 0x10, 0xDB, 0xDC, 0xDB, 0xDD, 0x0E, 0xC0};
    // Input and output may be the same buffer, because the write position never gets ahead of the
    // read position.
    size_t n = decodeFrame(buffer.data(), buffer.size(), buffer.data());
    buffer.resize(n);
    EXPECT_EQ(buffer, (Bytes{0x05, 0x10, 0xC0, 0xDB, 0x0E}));
}
