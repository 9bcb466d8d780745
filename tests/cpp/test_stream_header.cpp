// The stream frame's header byte: tag and sequence number.
#include <gtest/gtest.h>

#include "stream_header.hpp"

struct StreamHeaderCase {
    unsigned char header;
    unsigned tag;
    unsigned sequence;
};

class StreamHeader : public ::testing::TestWithParam<StreamHeaderCase> {};

// Splitting drops bit 7, so the way back cannot restore it: C5 gives tag 5 and sequence 2, which
// join to 45.
TEST_P(StreamHeader, SplitsIntoTagAndSequenceAndBack) {
    const StreamHeaderCase& c = GetParam();
    EXPECT_EQ(streamTag(c.header), c.tag);
    EXPECT_EQ(streamSequence(c.header), c.sequence);
    EXPECT_EQ(streamHeader(c.tag, c.sequence), c.header & 0x7F);
}

// The tag is the low five bits, the sequence the two above: 0x61 is 3 * 32 + 1.
INSTANTIATE_TEST_SUITE_P(Headers, StreamHeader,
                         ::testing::Values(StreamHeaderCase{0x01, 1, 0},
                                           StreamHeaderCase{0x21, 1, 1},
                                           StreamHeaderCase{0x61, 1, 3},
                                           StreamHeaderCase{0x1F, 31, 0},
                                           StreamHeaderCase{0x00, 0, 0},
                                           // Bit 7 is not used.
                                           StreamHeaderCase{0xC5, 5, 2}));

// Tag 0x21 is cut to 1 and sequence 5 to 1, giving 32 + 1. Unmasked, an oversized tag would spill
// into the sequence bits.
TEST(StreamHeaderByte, KeepsOnlyTheLowBitsOfTagAndSequence) {
    EXPECT_EQ(streamHeader(0x21, 5), 0x21);
}
