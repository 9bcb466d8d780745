// Hex text of bytes: two lower-case digits each, blanks only between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_text.hpp"

struct HexTextCase {
    std::vector<unsigned char> bytes;
    std::string text;
};

class HexText : public ::testing::TestWithParam<HexTextCase> {};

// Both overloads must agree, also for the empty vector, whose data() may be null.
TEST_P(HexText, WritesTwoDigitsPerByteWithBlanksBetween) {
    const HexTextCase& c = GetParam();
    EXPECT_EQ(hexText(c.bytes), c.text);
    EXPECT_EQ(hexText(c.bytes.data(), c.bytes.size()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Bytes, HexText,
                         ::testing::Values(HexTextCase{{}, ""}, HexTextCase{{0x00}, "00"},
                                           HexTextCase{{0x05, 0x10, 0x2a}, "05 10 2a"},
                                           HexTextCase{{0xc0, 0xdb, 0xff, 0x0a}, "c0 db ff 0a"}));

// Appending keeps what the text already holds and puts no blank between bytes, so separators are
// the caller's task; 0x07 keeps its leading zero.
TEST(AppendHexByte, AddsTwoDigitsAndNothingElse) {
    std::string text = "-> ";
    appendHexByte(text, 0xAB);
    appendHexByte(text, 0x07);
    EXPECT_EQ(text, "-> ab07");
}
