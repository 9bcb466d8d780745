// The header rules as tables, without a line: what the judge has seen
// before, then the verdict on one data reply to the request 05 10.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "arrivals.hpp"
#include "reply_judge.hpp"

namespace {
using Clock = ReplyJudge::Clock;
using Verdict = ReplyJudge::Verdict;

// Kept as a named object because judge() takes the request by address.
const Header request0510{0x05, 0x10};

// What happened before the reply, in order.
struct Event {
    // Selects the ReplyJudge call that replays the event, and with it which of the two headers
    // below is read.
    enum Kind { answered, unanswered, discarded, heardUnasked } kind;
    Header request;  // answered, unanswered
    Header reply;    // answered (its header), discarded, heardUnasked
};

// Equal headers make the pair an echoing one; a different reply header, such as 05 90 for 05 10,
// teaches the judge that this pair answers under another header.
Event answered(Header request, Header reply) {
    return {Event::answered, request, reply};
}
// The zero header only fills the reply field, which the replay does not read for this kind.
Event unanswered(Header request) {
    return {Event::unanswered, request, {0, 0}};
}
// The frame goes into the reply field; the zero request is filler, as no request belongs to a
// frame heard unasked.
Event heardUnasked(Header frame) {
    return {Event::heardUnasked, {0, 0}, frame};
}

// One row: the history is replayed into a fresh judge, so rows do not influence each other and an
// empty history means a pair the judge knows nothing about.
struct JudgeCase {
    std::string name;
    ReplyHeader mode;
    std::vector<Event> before;
    Header reply;
    Verdict verdict;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JudgeCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const JudgeCase& row, std::ostream* out) {
    *out << row.name;
}

class ReplyJudgeTable : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(ReplyJudgeTable, GivesTheVerdict) {
    ReplyJudge judge;
    // One time point serves the whole replay and the verdict, so no remembered event can age out
    // between them.
    Clock::time_point now = Clock::now();
    for (const Event& event : GetParam().before) {
        switch (event.kind) {
        case Event::answered:
            judge.taken(&event.request, event.reply, now);
            break;
        case Event::unanswered:
            judge.unanswered(event.request, now);
            break;
        case Event::discarded:
            judge.discarded(event.reply, now);
            break;
        case Event::heardUnasked:
            // Called for what the judge remembers from it; the answer itself is not needed here.
            // Two such calls with the same header are what marks it as a stream's.
            judge.mayBeOurs(event.reply, now);
            break;
        }
    }
    EXPECT_EQ(judge.judge(GetParam().reply, &request0510, GetParam().mode, now),
              GetParam().verdict);
}

const Header h0510{0x05, 0x10}, h0511{0x05, 0x11}, h0500{0x05, 0x00}, h0590{0x05, 0x90},
    stream01{0x01, 0x00};

// History decides the verdict on the same header. With nothing known, 05 11 is provisional; after
// 05 10 was answered by 05 10 it is a stray; after an answer under 05 90 it is provisional again,
// while 05 90 and 05 10 are both taken. A header heard twice unasked is a stray even if it equals
// the request's, unless the pair is known to echo.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReplyJudgeTable,
    ::testing::Values(
        JudgeCase{"OwnHeaderIsTaken", ReplyHeader::lenient, {}, h0510, Verdict::take},
        JudgeCase{"OtherHeaderOfAnUnknownPairIsProvisional",
                  ReplyHeader::lenient,
                  {},
                  h0511,
                  Verdict::provisional},
        JudgeCase{"EchoingPairTakesNoOtherHeader",
                  ReplyHeader::lenient,
                  {answered(h0510, h0510)},
                  h0511,
                  Verdict::stray},
        JudgeCase{"LearnedOtherHeaderIsTaken",
                  ReplyHeader::lenient,
                  {answered(h0510, h0590)},
                  h0590,
                  Verdict::take},
        JudgeCase{"FixedHeaderLearnedFromAnotherCommandIsStillProvisional",
                  ReplyHeader::lenient,
                  {answered(h0500, h0500), unanswered(h0500)},
                  h0500,
                  Verdict::provisional},
        JudgeCase{"NewHeaderOfANonEchoingPairIsProvisional",
                  ReplyHeader::lenient,
                  {answered(h0510, h0590)},
                  h0511,
                  Verdict::provisional},
        JudgeCase{"OwnHeaderOfANonEchoingPairIsTaken",
                  ReplyHeader::lenient,
                  {answered(h0510, h0590)},
                  h0510,
                  Verdict::take},
        JudgeCase{"StrictTakesOnlyItsOwnHeader", ReplyHeader::strict, {}, h0511, Verdict::stray},
        JudgeCase{"FrameSeenOnceWithNothingUnansweredIsAStray",
                  ReplyHeader::lenient,
                  {heardUnasked(stream01)},
                  stream01,
                  Verdict::stray},
        JudgeCase{"FrameSeenOnceWhileAnUnknownPairWaitsIsProvisional",
                  ReplyHeader::lenient,
                  {unanswered(h0500), heardUnasked(stream01)},
                  stream01,
                  Verdict::provisional},
        JudgeCase{"StreamHeaderSeenTwiceIsAStray",
                  ReplyHeader::lenient,
                  {heardUnasked(stream01), heardUnasked(stream01)},
                  stream01,
                  Verdict::stray},
        JudgeCase{"StreamHeaderEqualToTheRequestsIsAStrayForAnUnknownPair",
                  ReplyHeader::strict,
                  {heardUnasked(h0510), heardUnasked(h0510)},
                  h0510,
                  Verdict::stray},
        JudgeCase{"EchoingPairTakesItsHeaderEvenWhenAStreamUsesIt",
                  ReplyHeader::lenient,
                  {answered(h0510, h0510), heardUnasked(h0510), heardUnasked(h0510)},
                  h0510,
                  Verdict::take}),
    [](const auto& info) { return info.param.name; });

// The answered exchange comes first so that the judge knows 05 11 echoes; its late reply can then
// carry only 05 11, and 05 10 is ruled out. The check on 05 10 must precede the unanswered 05 00,
// which turns the same question to true.
TEST(ReplyJudgeLateness, AReplyMayBeLateOnlyWhenAnUnansweredRequestCanHaveIt) {
    ReplyJudge judge;
    Clock::time_point now = Clock::now();
    judge.taken(&h0511, h0511, now);
    judge.unanswered(h0511, now);
    EXPECT_TRUE(judge.mayBeLate(h0511, now));
    EXPECT_FALSE(judge.mayBeLate(h0510, now));
    // Time is an argument, so expiry is tested without sleeping: at twice the keeping time the
    // unanswered request no longer counts.
    EXPECT_FALSE(judge.mayBeLate(h0511, now + ReplyJudge::unansweredKeptFor * 2));
    // Never answered: its late reply may carry any header.
    judge.unanswered(h0500, now);
    EXPECT_TRUE(judge.mayBeLate(h0510, now));
}

// The stream frame is offered first to show that it does not use up the waiting request: 05 11 is
// still recognised after it. That match does use it up, so the same frame is turned down the
// second time.
TEST(ReplyJudgeHeard, ALateReplyIsOursOnceAndAStreamNever) {
    ReplyJudge judge;
    Clock::time_point now = Clock::now();
    judge.taken(&h0511, h0511, now);
    judge.unanswered(h0511, now);
    EXPECT_FALSE(judge.mayBeOurs(stream01, now));
    EXPECT_TRUE(judge.mayBeOurs(h0511, now));
    // It has had its one late reply.
    EXPECT_FALSE(judge.mayBeOurs(h0511, now));
}

// The kinds are expected in order of arrival; midFrame tells whether the input stopped inside a
// frame that has begun.
struct ArrivalCase {
    std::string name;
    std::vector<unsigned char> bytes;
    std::vector<Arrivals::Kind> frames;
    bool midFrame;
};

void PrintTo(const ArrivalCase& row, std::ostream* out) {
    *out << row.name;
}

class ArrivalsTable : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(ArrivalsTable, SplitsAndTellsFramesApart) {
    Arrivals arrivals;
    std::vector<Arrivals::Kind> seen;
    // The callback runs once per finished frame, so a frame still open at the end shows up in
    // midFrame() and not in the list.
    arrivals.take(GetParam().bytes.data(), GetParam().bytes.size(),
                  [&](const Arrivals::Frame& frame) { seen.push_back(frame.kind); });
    EXPECT_EQ(seen, GetParam().frames);
    EXPECT_EQ(arrivals.midFrame(), GetParam().midFrame);
}

using K = Arrivals::Kind;

// The leading C0 in the second row closes nothing and must not be reported as an empty frame. In
// the third, 21 00 has no end yet, so only midFrame tells of it. The 200 bytes without C0 give one
// broken frame, not several, and do not count as a frame in progress.
INSTANTIATE_TEST_SUITE_P(
    Frames, ArrivalsTable,
    ::testing::Values(
        ArrivalCase{"Signal", {0x87, 0xC0}, {K::signal}, false},
        ArrivalCase{
            "DataFrameAndFill", {0xC0, 0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0}, {K::data}, false},
        ArrivalCase{"StreamFrameThenOneBegun",
                    {0x01, 0x00, 0x34, 0x12, 0xC5, 0xC0, 0x21, 0x00},
                    {K::data},
                    true},
        ArrivalCase{
            "WrongCheckByteIsBroken", {0x05, 0x10, 0x33, 0x44, 0x00, 0xC0}, {K::broken}, false},
        ArrivalCase{"OverlongIsBrokenOnceAndSkippedToItsEnd",
                    std::vector<unsigned char>(200, 0x11),
                    {K::broken},
                    false}),
    [](const auto& info) { return info.param.name; });
}  // namespace
