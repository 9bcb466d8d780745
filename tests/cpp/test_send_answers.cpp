// Which results a send request takes, and what they mean.
#include <gtest/gtest.h>

#include "base_rs485.hpp"
#include "send_answers.hpp"

// The outcome is DONE, BUSY or -1 for a refusal.
struct SendAnswerCase {
    int result;
    int outcome;
};

class SendOutcome : public ::testing::TestWithParam<SendAnswerCase> {};

// Checking both functions on each row keeps them in step: BUSY must count as accepted, so
// sendAccepted() is true for 0xD2 as well as for 0x87 and 0xC3.
TEST_P(SendOutcome, DoneForAckAndAcyBusyForAcwRefusedOtherwise) {
    EXPECT_EQ(sendOutcome(GetParam().result), GetParam().outcome);
    EXPECT_EQ(sendAccepted(GetParam().result), GetParam().outcome >= 0);
}

// Small numbers such as 0 and 2 are what data replies return; they are refused because only a
// signal can acknowledge a send.
INSTANTIATE_TEST_SUITE_P(Results, SendOutcome,
                         ::testing::Values(SendAnswerCase{0x87, BaseRS485::DONE},
                                           SendAnswerCase{0xC3, BaseRS485::DONE},
                                           SendAnswerCase{0xD2, BaseRS485::BUSY},
                                           SendAnswerCase{0xA5, -1}, SendAnswerCase{0xB4, -1},
                                           SendAnswerCase{0x84, -1}, SendAnswerCase{0x83, -1},
                                           SendAnswerCase{0, -1}, SendAnswerCase{1, -1},
                                           SendAnswerCase{2, -1}, SendAnswerCase{-1, -1}));
