// The line's state as a table: from a new object's line, a run of named
// transitions, and the stage it leaves.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "line_state.hpp"

namespace {
using Clock = LineState::Clock;
using Stage = LineState::Stage;

// Each step stands for one call on the line, except that replyTaken and lateReply make the same
// call and differ in who decides whether the reply may be late.
enum class Step { bytesHeard, fellQuiet, begun, sent, cutShort, replyTaken, lateReply, failure };

struct StateCase {
    std::string name;
    // Before the steps, the object has been open this long.
    std::chrono::milliseconds openFor;
    std::vector<Step> steps;
    Stage stage;
    // The expected frameCutShort() after the last step, not whether the row contains a cutShort
    // step: a later whole send clears it.
    bool cutShort;
};

void PrintTo(const StateCase& row, std::ostream* out) {
    *out << row.name;
}

class LineStateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(LineStateTable, LeavesTheStage) {
    // Back-dating the open gives the line its age without a sleep.
    Clock::time_point opened = Clock::now() - GetParam().openFor;
    LineState line(opened);
    // All steps share this one instant, so no time passes between a failure and the reply behind
    // it. That is why ReplyAfterAFailureIsSuspect holds however slowly the test runs.
    Clock::time_point now = Clock::now();
    for (Step step : GetParam().steps) {
        switch (step) {
        case Step::bytesHeard:
            line.bytesHeard(now);
            break;
        case Step::fellQuiet:
            line.fellQuiet();
            break;
        case Step::begun:
            line.exchangeBegun();
            break;
        case Step::sent:
            line.requestSent();
            break;
        case Step::cutShort:
            line.sendCutShort();
            break;
        case Step::replyTaken:
            // With false the caller vouches that the reply is not a late one, which settles the
            // line even straight after a failure.
            line.replyTaken(now, false);
            break;
        case Step::lateReply:
            // Here the line judges for itself, from the time of its open and of its last failure.
            line.replyTaken(now, line.lateReplyPossible(now));
            break;
        case Step::failure:
            line.failure(now);
            break;
        }
    }
    EXPECT_EQ(line.stage(), GetParam().stage);
    // A suspect line must fall quiet just as an unsettled one must; only a settled line is
    // excused.
    EXPECT_EQ(line.mustFallQuiet(), GetParam().stage != Stage::settled);
    EXPECT_EQ(line.frameCutShort(), GetParam().cutShort);
    // This holds for each row, so a row may not end on begun or sent: an exchange it begins needs
    // a reply or a failure.
    EXPECT_FALSE(line.exchanging());
}

using S = Step;
constexpr std::chrono::milliseconds justNow{0};
// The age has to lie well past the time in which lateReplyPossible still holds after an open, or
// ReplyLongAfterTheOpenSettles would end suspect.
constexpr std::chrono::milliseconds longAgo{5000};

// Quiet settles a suspect line but not an unsettled one, which needs a reply first. For example,
// begun, sent and failure leave the line unsettled, fellQuiet changes nothing, and the next
// lateReply makes it suspect; one more fellQuiet would settle it.
INSTANTIATE_TEST_SUITE_P(
    Transitions, LineStateTable,
    ::testing::Values(
        StateCase{"NewLineIsUnsettled", justNow, {}, Stage::unsettled, false},
        StateCase{"QuietNewLineStaysUnsettledUntilAReply",
                  justNow,
                  {S::fellQuiet},
                  Stage::unsettled,
                  false},
        StateCase{"ReplySoonAfterTheOpenIsSuspect",
                  justNow,
                  {S::fellQuiet, S::begun, S::sent, S::lateReply},
                  Stage::suspect,
                  false},
        StateCase{"ReplyLongAfterTheOpenSettles",
                  longAgo,
                  {S::fellQuiet, S::begun, S::sent, S::lateReply},
                  Stage::settled,
                  false},
        StateCase{"SuspectLineThatFallsQuietSettles",
                  justNow,
                  {S::begun, S::sent, S::lateReply, S::fellQuiet},
                  Stage::settled,
                  false},
        StateCase{"BytesBehindASuspectReplyUnsettle",
                  justNow,
                  {S::begun, S::sent, S::lateReply, S::bytesHeard},
                  Stage::unsettled,
                  false},
        StateCase{"FailureUnsettles",
                  longAgo,
                  {S::fellQuiet, S::begun, S::sent, S::replyTaken, S::begun, S::sent, S::failure},
                  Stage::unsettled,
                  false},
        StateCase{"ReplyAfterAFailureIsSuspect",
                  longAgo,
                  {S::begun, S::sent, S::failure, S::fellQuiet, S::begun, S::sent, S::lateReply},
                  Stage::suspect,
                  false},
        StateCase{"ReplyThatCannotBeLateSettlesAfterAFailure",
                  longAgo,
                  {S::begun, S::sent, S::failure, S::begun, S::sent, S::replyTaken},
                  Stage::settled,
                  false},
        StateCase{"BytesFoundOnASettledLineUnsettle",
                  longAgo,
                  {S::begun, S::sent, S::replyTaken, S::bytesHeard},
                  Stage::unsettled,
                  false},
        StateCase{"QuietDoesNotSettleAnUnsettledLine",
                  longAgo,
                  {S::begun, S::sent, S::failure, S::fellQuiet},
                  Stage::unsettled,
                  false},
        StateCase{"CutSendMarksTheNextFrame",
                  longAgo,
                  {S::begun, S::cutShort, S::failure},
                  Stage::unsettled,
                  true},
        StateCase{"WholeSendClearsTheMark",
                  longAgo,
                  {S::begun, S::cutShort, S::failure, S::begun, S::sent, S::replyTaken},
                  Stage::settled,
                  false}),
    [](const auto& info) { return info.param.name; });
}  // namespace

TEST(LineStateExchanging, IsTrueFromBeginUntilAReplyOrAFailure) {
    LineState line(Clock::now());
    line.exchangeBegun();
    EXPECT_TRUE(line.exchanging());
    line.replyTaken(Clock::now(), false);
    EXPECT_FALSE(line.exchanging());
    // The second exchange runs on the same line, so this also shows that a finished exchange does
    // not keep the next from beginning.
    line.exchangeBegun();
    line.failure(Clock::now());
    EXPECT_FALSE(line.exchanging());
}
