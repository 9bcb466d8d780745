// The bit rate a speed in kbit/s selects, at the edges of each band.
#include <gtest/gtest.h>

#include "line_rate.hpp"

struct LineRateCase {
    int kbitPerSecond;
    unsigned bitRate;
};

class LineBitRate : public ::testing::TestWithParam<LineRateCase> {};

TEST_P(LineBitRate, RoundsToTheNearestMultipleHalvesToEven) {
    EXPECT_EQ(lineBitRate(GetParam().kbitPerSecond), GetParam().bitRate);
}

INSTANTIATE_TEST_SUITE_P(BandEdges, LineBitRate,
                         ::testing::Values(LineRateCase{115, 115200}, LineRateCase{230, 230400},
                                           LineRateCase{460, 460800}, LineRateCase{921, 921600},
                                           LineRateCase{57, 0}, LineRateCase{58, 115200},
                                           LineRateCase{172, 115200}, LineRateCase{173, 230400},
                                           LineRateCase{288, 230400}, LineRateCase{289, 0},
                                           LineRateCase{403, 0}, LineRateCase{404, 460800},
                                           LineRateCase{518, 460800}, LineRateCase{519, 0},
                                           LineRateCase{863, 0}, LineRateCase{864, 921600},
                                           LineRateCase{979, 921600}, LineRateCase{980, 0},
                                           LineRateCase{0, 0}, LineRateCase{-115, 0}));

// 1 + 8 + 1 = 10 and 1 + 8 + 2 = 11.
TEST(CharacterBits, StartBitEightDataBitsAndTheStopBits) {
    EXPECT_EQ(characterBits, 10u);
    EXPECT_EQ(characterBitsTwoStopBits, 11u);
}

TEST(NominalSpeeds, NameTheFourRatesInOrder) {
    // The size is asserted first because the lines below index four entries.
    ASSERT_EQ(nominalSpeeds.size(), 4u);
    EXPECT_EQ(lineBitRate(nominalSpeeds[0]), 115200u);
    EXPECT_EQ(lineBitRate(nominalSpeeds[1]), 230400u);
    EXPECT_EQ(lineBitRate(nominalSpeeds[2]), 460800u);
    EXPECT_EQ(lineBitRate(nominalSpeeds[3]), 921600u);
}
