// The pure parts of a capture, without a terminal: frames cut at END and
// judged, replies paired with requests at chosen times, and the pcapng
// blocks as literal bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange_pairing.hpp"
#include "frame_cutter.hpp"
#include "heard_frame.hpp"
#include "pcapng_writer.hpp"

using Bytes = std::vector<unsigned char>;

namespace {
// Runs literal bytes through the stages of a capture and compares what comes out. Frames written
// as hex text are judged and handed with their arrival times to the pairing, whose callback
// collects each exchange as a short text made by described(). The judge, the cutter and the pcapng
// blocks are also tested by themselves, so a failing pairing case can be told from a misjudged
// frame. The two tables hold the cases; a new case needs only a new row with a name of its own.
Bytes hex(const std::string& text) {
    Bytes bytes;
    // Each item is two digits and a blank, hence the step of 3. The test on i + 1 accepts a last
    // pair with no blank behind it and yields nothing for an empty text: "87 c0" has 5 characters,
    // so the pairs at 0 and 3 are read and 6 ends the loop.
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What a test needs of an exchange: its kind, reply and flags.
std::string described(const CapturedExchange& exchange) {
    std::string text = exchange.kind;
    switch (exchange.reply) {
    case CapturedExchange::Reply::None:
        // Only a request can lack a reply. Other frames, such as those of a stream, show their
        // kind alone.
        text += exchange.isRequest ? " -> none" : "";
        break;
    case CapturedExchange::Reply::Data:
        text += " -> data " + std::to_string(exchange.data.size());
        break;
    case CapturedExchange::Reply::Signal:
        text += " -> signal " + std::to_string(exchange.signal);
        break;
    case CapturedExchange::Reply::Damaged:
        text += " -> damaged " + exchange.damage;
        break;
    }
    // The flags are independent and are added in this fixed order, which the expected texts have
    // to follow.
    if (exchange.late)
        text += " late";
    if (exchange.stray)
        text += " stray";
    if (exchange.collision)
        text += " collision";
    return text;
}
}  // namespace

struct HeardAt {
    // The whole frame as hex text for hex(), with its escapes, check byte and END.
    const char* frame;
    uint64_t atUs;  // when its END arrived
};

struct PairingCase {
    const char* name;
    // In order of arrival, since the test hands them over as they stand.
    std::vector<HeardAt> heard;
    // One text per exchange, in the order of the reports. That can differ from the order of the
    // requests: a stream frame is reported before the request that was waiting when it came.
    std::vector<std::string> expected;
};

class Pairing : public testing::TestWithParam<PairingCase> {};

TEST_P(Pairing, ReportsTheExchanges) {
    std::vector<std::string> reported;
    // 115.2 kbit/s: a byte takes 87 us on the wire.
    ExchangePairing pairing(
        115200, [&](const CapturedExchange& exchange) { reported.push_back(described(exchange)); });
    for (const HeardAt& heard : GetParam().heard)
        pairing.heard(judgeFrame(hex(heard.frame)), heard.atUs);
    // Must come before the comparison, so that whatever the pairing reports at the end of a
    // capture is counted too.
    pairing.finish();
    EXPECT_EQ(reported, GetParam().expected);
}

// Times belong to the END, so a reply's start lies its wire time earlier: 6 bytes of 10 bits at
// 115200 bit/s take 521 us, so an END at 10600 means a start at 10079, past the 10000 us window.
// The reply also settles the request's kind: 05 10 is "ask word" once two data bytes answer it,
// but just "request" when nothing or a damaged frame does. Signals appear in decimal, 0x87 as 135.
// A second signal 400 us after the first is a collision, one 49.5 ms after it a stray.
INSTANTIATE_TEST_SUITE_P(
    Capture, Pairing,
    testing::Values(
        PairingCase{"WordAtOnce",
                    {{"05 10 31 c0", 0}, {"05 10 33 44 f1 c0", 1000}},
                    {"ask word -> data 2"}},
        // 10 ms of silence and the reply's 6 bytes on the wire (521 us).
        PairingCase{"ReplyStartingAtTheWindowsEdgeIsInTime",
                    {{"05 10 31 c0", 0}, {"05 10 33 44 f1 c0", 10521}},
                    {"ask word -> data 2"}},
        PairingCase{"ReplyStartingAfterTheWindowIsLate",
                    {{"05 10 31 c0", 0}, {"05 10 33 44 f1 c0", 10600}},
                    {"ask word -> data 2 late"}},
        PairingCase{"ReplyAfterTheHoldIsStray",
                    {{"05 10 31 c0", 0}, {"05 10 33 44 f1 c0", 600000}},
                    {"request -> none", "reply -> data 2 stray"}},
        PairingCase{"SameRequestAgainIsARetry",
                    {{"05 11 36 c0", 0}, {"05 11 36 c0", 20000}, {"87 c0", 20500}},
                    {"request -> none", "send command -> signal 135"}},
        PairingCase{"StreamFrameWhileARequestWaits",
                    {{"05 11 36 c0", 0}, {"21 00 01 00 02 00 2e c0", 2000}, {"d2 c0", 3000}},
                    {"stream", "send command -> signal 210"}},
        PairingCase{"SecondAnswerIsACollision",
                    {{"05 21 01 7c c0", 0}, {"87 c0", 500}, {"87 c0", 900}},
                    {"send byte -> signal 135", "signal -> signal 135 collision"}},
        PairingCase{"SignalLongAfterItsReplyIsStray",
                    {{"05 21 01 7c c0", 0}, {"87 c0", 500}, {"87 c0", 50000}},
                    {"send byte -> signal 135", "signal -> signal 135 stray"}},
        PairingCase{"DamagedReplyInTheWindow",
                    {{"05 10 31 c0", 0}, {"05 10 33 44 f0 c0", 1000}},
                    {"request -> damaged check byte"}},
        PairingCase{
            "NodAnswersAskData", {{"05 13 38 c0", 0}, {"a5 c0", 400}}, {"ask data -> signal 165"}},
        PairingCase{"SendDataCountsItsBytes",
                    {{"05 03 db dc 01 02 41 c0", 0}, {"87 c0", 400}},
                    {"send data -> signal 135"}}),
    [](const testing::TestParamInfo<PairingCase>& info) { return info.param.name; });

struct JudgeCase {
    const char* name;
    const char* line;
    HeardFrame::Shape shape;
    // Empty for frames that are not damaged; otherwise the exact reason the judge gives.
    const char* damage;
};

class Judge : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, TellsWhatTheFrameIs) {
    HeardFrame frame = judgeFrame(hex(GetParam().line));
    EXPECT_EQ(frame.shape, GetParam().shape);
    EXPECT_EQ(frame.damage, GetParam().damage);
}

// Escapes are undone before the frame is judged: db dc becomes the single byte c0 and counts as a
// signal. An escape is damage when neither dc nor dd follows, be it an ordinary byte or the END
// itself. A frame with no END is called "too long" because the cutter hands one over only after
// the run has outgrown the longest frame.
INSTANTIATE_TEST_SUITE_P(
    Capture, Judge,
    testing::Values(
        JudgeCase{"Signal", "87 c0", HeardFrame::Shape::Signal, ""},
        JudgeCase{"SignalBehindIdleEnds", "c0 c0 87 c0", HeardFrame::Shape::Signal, ""},
        JudgeCase{"EscapedSignal", "db dc c0", HeardFrame::Shape::Signal, ""},
        JudgeCase{"Request", "05 10 31 c0", HeardFrame::Shape::Intact, ""},
        JudgeCase{"EscapedData", "05 13 db dc db dd 41 d0 c0", HeardFrame::Shape::Intact, ""},
        JudgeCase{"WrongCheckByte", "05 10 30 c0", HeardFrame::Shape::Damaged, "check byte"},
        JudgeCase{"EscapeOfAnOrdinaryByte", "05 db 41 c0", HeardFrame::Shape::Damaged, "escape"},
        JudgeCase{"EscapeBeforeEnd", "05 10 31 db c0", HeardFrame::Shape::Damaged, "escape"},
        JudgeCase{"OneByteThatIsNoSignal", "05 c0", HeardFrame::Shape::Damaged, "too short"},
        JudgeCase{"NoEnd", "05 10 31", HeardFrame::Shape::Damaged, "too long"}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

TEST(FrameCutter, KeepsLeadingEndsWithTheNextFrameAndCutsARunWithoutEnd) {
    std::vector<Bytes> frames;
    FrameCutter cutter;
    auto keep = [&](const Bytes& frame) { frames.push_back(frame); };
    // Ends in the middle of the second frame, so the cutter has to keep 05 10 until the next feed
    // brings the rest.
    Bytes line = hex("c0 c0 87 c0 05 10");
    cutter.feed(line.data(), line.size(), keep);
    Bytes rest = hex("31 c0");
    cutter.feed(rest.data(), rest.size(), keep);
    EXPECT_EQ(frames, (std::vector<Bytes>{hex("c0 c0 87 c0"), hex("05 10 31 c0")}));

    frames.clear();
    // 0x55 is not END, so only the length limit can cut this run.
    Bytes noise(longestLineFrame + 5, 0x55);
    cutter.feed(noise.data(), noise.size(), keep);
    ASSERT_EQ(frames.size(), 1u);
    // The longest frame's bytes and one more, which shows its END is lost.
    EXPECT_EQ(frames[0].size(), longestLineFrame + 1);
    // Of the 5 bytes beyond the longest frame one went out with the cut, and the other 4 wait as
    // the start of the next frame.
    EXPECT_EQ(cutter.unfinished().size(), 4u);
}

TEST(Pcapng, PacketBlockHoldsTimeBytesAndDirection) {
    Bytes signal = hex("87 c0");
    // The length 0x30 is 48: 28 bytes of fixed fields, the 2 frame bytes padded to 4, 12 bytes of
    // options and the length repeated in 4. The time needs more than 32 bits, so the block shows
    // that the high half, 1, is written before the low half, 2. Without the 12 option bytes the
    // length is 36, or 0x24.
    EXPECT_EQ(pcapngPacket(signal.data(), signal.size(), 0x100000002, FrameDirection::FromDevice),
              hex("06 00 00 00 30 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 02 00 00 00 "
                  "02 00 00 00 87 c0 00 00 02 00 04 00 01 00 00 00 00 00 00 00 30 00 00 00"));
    // Without a direction the block carries no options.
    EXPECT_EQ(pcapngPacket(signal.data(), signal.size(), 0, FrameDirection::Unknown),
              hex("06 00 00 00 24 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 "
                  "02 00 00 00 87 c0 00 00 24 00 00 00"));
}

TEST(Pcapng, HeaderNamesTheBusLinkType) {
    // The section header takes 28 bytes, so the interface block is compared from offset 28. Its 32
    // bytes are 16 of fixed fields, 8 for the name option with "ab" padded to 4, 4 for the end of
    // the options and 4 for the repeated length.
    Bytes header = pcapngHeader("ab", 0);
    // Section header: type, length 28, byte-order magic, version 1.0.
    EXPECT_EQ(Bytes(header.begin(), header.begin() + 16),
              hex("0a 0d 0d 0a 1c 00 00 00 4d 3c 2b 1a 01 00 00 00"));
    // Interface: length 32, LINKTYPE_USER3 (150), no snapshot limit, if_name "ab".
    EXPECT_EQ(Bytes(header.begin() + 28, header.end()),
              hex("01 00 00 00 20 00 00 00 96 00 00 00 00 00 00 00 02 00 02 00 61 62 00 00 "
                  "00 00 00 00 20 00 00 00"));
}
