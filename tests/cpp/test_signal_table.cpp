// Lookups in the signal table, with "EER" answering for every unknown code.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "signal_table.hpp"

struct AbbrevCase {
    int code;
    std::string abbrev;
};

class SignalAbbrev : public ::testing::TestWithParam<AbbrevCase> {};

// The lookup has an answer for every int, so callers need no range check, but "EER" alone does not
// prove that the code was 0x83.
TEST_P(SignalAbbrev, NamesCodeOrFallsBackToEer) {
    EXPECT_EQ(Signal::abbrev(GetParam().code), GetParam().abbrev);
}

// 0x83 is EER's own entry; the other EER rows come from the fallback, including 0x80 and 0xFF,
// which have the top bit set like real codes.
INSTANTIATE_TEST_SUITE_P(TableAndOutside, SignalAbbrev,
                         ::testing::Values(AbbrevCase{0x87, "ACK"}, AbbrevCase{0xD2, "ACW"},
                                           AbbrevCase{0x83, "EER"}, AbbrevCase{1, "EER"},
                                           AbbrevCase{0, "EER"}, AbbrevCase{-3, "EER"},
                                           AbbrevCase{0x80, "EER"}, AbbrevCase{0xFF, "EER"}));

// 7 is in no table row and still gives 1, so an unknown code counts as a failed exchange.
TEST(SignalType, IsZeroForDeviceAnswersAndOneForFailedExchanges) {
    EXPECT_EQ(Signal::type(0xC3), 0);
    EXPECT_EQ(Signal::type(0x96), 1);
    EXPECT_EQ(Signal::type(7), 1);
}

TEST(SignalMessage, KeepsTrailingBlankOfUnd) {
    EXPECT_EQ(Signal::message(0x90), "Unexpected data instead of signal ");
}

TEST(SignalMessage, FallsBackToGeneralExchangeError) {
    EXPECT_EQ(Signal::message(42), "General exchange error");
}

// An empty optional stands for a name without a code.
struct NameCase {
    std::string abbrev;
    std::optional<int> code;
};

class SignalCodeByName : public ::testing::TestWithParam<NameCase> {};

// Unlike abbrev(), this direction has no fallback: an unknown name gives nullopt, not 0x83.
TEST_P(SignalCodeByName, FindsOnlyTheTenNamedCodes) {
    EXPECT_EQ(Signal::code(GetParam().abbrev), GetParam().code);
}

// Names match whole and case-sensitively, so "ack" and "ACKS" find nothing.
INSTANTIATE_TEST_SUITE_P(NamesAndOthers, SignalCodeByName,
                         ::testing::Values(NameCase{"ACK", 0x87}, NameCase{"ACW", 0xD2},
                                           NameCase{"DSC", 0x84}, NameCase{"UND", 0x90},
                                           NameCase{"EER", 0x83}, NameCase{"ack", std::nullopt},
                                           NameCase{"", std::nullopt},
                                           NameCase{"ACKS", std::nullopt}));

// The comparison covers order too, and the order is not numeric: 0x87 leads and 0x83 closes.
TEST(SignalCodes, ListsTheTenNamedCodesInTableOrder) {
    EXPECT_EQ(Signal::codes(),
              (std::vector<int>{0x87, 0xA5, 0xB4, 0xC3, 0xD2, 0x84, 0x96, 0x86, 0x90, 0x83}));
}
