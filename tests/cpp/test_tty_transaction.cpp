// One exchange over a real pseudo-terminal, with a device thread that reads
// the request frame and answers in scripted pieces after scripted delays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "pty_fixture.hpp"
#include "scripted_device.hpp"

namespace {
// The request 05 10 as it must go on the line: payload, CRC-8 0x31, END.
const Bytes request0510Frame{0x05, 0x10, 0x31, 0xC0};
// The same two bytes as a plain array, for the tests that call transaction() directly because they
// expect an exception or need the ScriptedDevice in hand during the exchange.
const unsigned char request0510[] = {0x05, 0x10};

// Pieces 2 ms apart stay well inside the 10 ms window; 40 ms is well beyond.
constexpr int within = 2;
constexpr int beyond = 40;

// The parentheses matter: they ask for count copies of byte, while braces would pick the
// initializer-list constructor.
Bytes repeated(size_t count, unsigned char byte) {
    return Bytes(count, byte);
}

// Takes head by value and grows that copy, so shared constants such as reply0511 stay as they are
// and calls can be nested.
Bytes joined(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
}  // namespace

// The exchange blocks the test's own thread, so the other end of the line has to be played by a
// ScriptedDevice built for each exchange.
class TtyTransaction : public OpenedPtyTest {
protected:
    // Runs the exchange 05 10 against a device playing `reply`; checks the
    // request frame the library put on the line.
    int exchange(std::vector<Piece> reply, size_t capacity = 128) {
        int result = send({0x05, 0x10}, std::move(reply), capacity);
        // A non-fatal check: a wrong request frame is reported, but the result still goes back and
        // the caller's own checks run too.
        EXPECT_EQ(sentFrame, request0510Frame);
        return result;
    }

    // One exchange of any payload; the frame that reached the device is
    // left in sentFrame.
    int send(const Bytes& payload, std::vector<Piece> reply, size_t capacity = 128) {
        // The player has to exist before transaction() starts, since that call returns only once
        // the reply or its absence is settled. The script is moved in, so reply is spent after
        // this line.
        ScriptedDevice player(master, std::move(reply));
        int result =
            device->transaction(payload.data(), payload.size(), device->replyBuffer, capacity);
        // Reached only if transaction() returned: when it throws, sentFrame keeps the frame of the
        // exchange before.
        sentFrame = player.request();
        return result;
    }

    // Overwritten by each send(), so it has to be checked before the next exchange.
    Bytes sentFrame;
};

// The tests in which a device thread answers: each reply must come within
// the 10 ms window, which a machine that holds the thread back can miss.
using TtyTransactionTiming = TtyTransaction;

struct ReplyCase {
    std::string name;
    std::vector<Piece> reply;
    // The number of data bytes for a data reply, the signal byte itself for a signal, or the line
    // fault: 0x84 where the log says DSC, 0x83 for a reply that was refused.
    int result;
    // Line faults only. A signal passed on counts nothing, even when it is logged as EER: 0xF0
    // gives 0 errors, while a refused reply with the same log text gives 1.
    unsigned errors;
    // The whole log line, trailing space included. Data bytes appear unescaped and in lower-case
    // hex, without the header and the check byte.
    std::string log;
};

class TtyReplyTiming : public TtyTransaction, public ::testing::WithParamInterface<ReplyCase> {};

// The counters are compared as absolute values because each row starts on a newly opened device.
// The transaction count is 1 in every row, silence included: a request counts once it has gone
// out, whatever comes back.
TEST_P(TtyReplyTiming, GivesResultCountersAndLog) {
    EXPECT_EQ(exchange(GetParam().reply), GetParam().result);
    EXPECT_EQ(device->transactionCount, 1u);
    EXPECT_EQ(device->errorCount, GetParam().errors);
    EXPECT_EQ(device->logstr, GetParam().log);
}

// END bytes are fill only until something else has arrived. In EndInsideReplyIsNotDropped the C0
// closes the body 05 10, which leaves 05 with the check byte 10 where its CRC-8 is 1B.
// ByteAndItsCrcIsEer shows that even the right 1B does not help, as one byte cannot hold a
// two-byte header. In EscapedDataIsRestored, DB DC becomes C0 and DB DD becomes DB, so four bytes
// on the line count as 2. The overlong reply is 128 bytes without an END and is refused, not
// treated as silence.
INSTANTIATE_TEST_SUITE_P(
    FailuresAndTiming, TtyReplyTiming,
    ::testing::Values(
        ReplyCase{"SignalIsPassedOn", {{0, {0x87, 0xC0}}}, 0x87, 0, "-> 05 10 <- ACK "},
        ReplyCase{"SignalOutsideTableIsPassedOnAndLoggedEer",
                  {{0, {0xF0, 0xC0}}},
                  0xF0,
                  0,
                  "-> 05 10 <- EER "},
        ReplyCase{
            "EscapedEndIsTheSignalC0", {{0, {0xDB, 0xDC, 0xC0}}}, 0xC0, 0, "-> 05 10 <- EER "},
        ReplyCase{"SilenceIsDsc", {}, 0x84, 1, "-> 05 10 <- DSC "},
        ReplyCase{"PiecesWithinWindowAreAssembled",
                  {{0, {0x05, 0x10}}, {within, {0x33, 0x44}}, {within, {0xF1, 0xC0}}},
                  2,
                  0,
                  "-> 05 10 <- 33 44 "},
        ReplyCase{"ReplySplitByLongGapIsDsc",
                  {{0, {0x05, 0x10, 0x33}}, {beyond, {0x44, 0xF1, 0xC0}}},
                  0x84,
                  1,
                  "-> 05 10 <- DSC "},
        ReplyCase{
            "LeadingEndsAreDropped", {{0, {0xC0, 0xC0, 0x87, 0xC0}}}, 0x87, 0, "-> 05 10 <- ACK "},
        ReplyCase{"ReadOfOnlyEndsIsDropped",
                  {{0, {0xC0, 0xC0}}, {within, {0x87, 0xC0}}},
                  0x87,
                  0,
                  "-> 05 10 <- ACK "},
        ReplyCase{"OnlyEndsThenSilenceIsDsc", {{0, {0xC0, 0xC0}}}, 0x84, 1, "-> 05 10 <- DSC "},
        ReplyCase{"HundredTwentyEightLeadingEndsAreStillFill",
                  {{0, repeated(128, 0xC0)}, {within, {0x87, 0xC0}}},
                  0x87,
                  0,
                  "-> 05 10 <- ACK "},
        ReplyCase{"EndInsideReplyIsNotDropped",
                  {{0, {0x05, 0x10}}, {within, {0xC0}}},
                  0x83,
                  1,
                  "-> 05 10 <- EER "},
        ReplyCase{"HeaderAndCheckByteOnlyIsZeroDataBytes",
                  {{0, {0x05, 0x10, 0x31, 0xC0}}},
                  0,
                  0,
                  "-> 05 10 <- "},
        ReplyCase{"EscapedDataIsRestored",
                  {{0, {0x05, 0x10, 0xDB, 0xDC, 0xDB, 0xDD, 0x0E, 0xC0}}},
                  2,
                  0,
                  "-> 05 10 <- c0 db "},
        ReplyCase{"WrongCheckByteIsEer",
                  {{0, {0x05, 0x10, 0x33, 0x44, 0x00, 0xC0}}},
                  0x83,
                  1,
                  "-> 05 10 <- EER "},
        ReplyCase{"OneByteBelowSignalsIsEer", {{0, {0x41, 0xC0}}}, 0x83, 1, "-> 05 10 <- EER "},
        ReplyCase{"EmptyBodyIsEer", {{0, {0xDB, 0xC0}}}, 0x83, 1, "-> 05 10 <- EER "},
        ReplyCase{"ZeroByteBodyIsEer", {{0, {0x00, 0xC0}}}, 0x83, 1, "-> 05 10 <- EER "},
        ReplyCase{"ByteAndItsCrcIsEer", {{0, {0x05, 0x1B, 0xC0}}}, 0x83, 1, "-> 05 10 <- EER "},
        ReplyCase{"OverlongReplyIsEer", {{0, repeated(128, 0x11)}}, 0x83, 1, "-> 05 10 <- EER "}),
    [](const auto& info) { return info.param.name; });

namespace {
// 05 11 with the data 77 77, and 07 12 with 2a: replies headed by other
// requests than 05 10.
const Bytes reply0511{0x05, 0x11, 0x77, 0x77, 0x0C, 0xC0};
// One data byte, so a test that took this reply by mistake would return 1 and not the 2 of
// reply0510.
const Bytes reply0712{0x07, 0x12, 0x2A, 0xBD, 0xC0};
// The reply that belongs to the request: header 05 10, data 33 44, CRC-8 F1 over those four bytes,
// END. Taken, it gives the result 2.
const Bytes reply0510{0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0};
}  // namespace

// A data reply judged by its header. First the exchanges `before` run: each
// a request and what the device plays for it (nothing: it never got its
// reply). Then 05 10 meets `reply`.
struct Earlier {
    Bytes request;
    // With no pieces the device stays silent, so this exchange ends as 0x84 and adds one to
    // errorCount before the judged exchange starts.
    std::vector<Piece> reply;
};

struct HeaderCase {
    std::string name;
    ReplyHeader mode;
    std::vector<Earlier> before;
    std::vector<Piece> reply;
    int result;
    // Strays and errors are what the judged exchange adds, not totals, because the exchanges in
    // `before` may have counted some of their own.
    unsigned strays;
    unsigned errors;
    std::string log;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const HeaderCase& row, std::ostream* out) {
    *out << row.name;
}

class TtyReplyHeaderTiming : public TtyTransaction,
                             public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(TtyReplyHeaderTiming, TakesOnlyThisRequestsReply) {
    // The fixture's device has to go first: a port has one owner, and opening it again while the
    // first object lives is refused. The new object also starts without anything learned about
    // headers, so what it knows comes from `before` alone.
    device.reset();
    OpenOptions options;
    options.replyHeader = GetParam().mode;
    device = openWith(options);
    for (const Earlier& earlier : GetParam().before)
        send(earlier.request, earlier.reply);
    // Taken after the earlier exchanges. In EchoingPairTakesNoOtherHeader the unanswered 05 11 has
    // already counted one error, so the total ends at 2 and the difference is the 1 the row
    // expects.
    unsigned earlierErrors = device->errorCount;
    unsigned earlierStrays = device->strayCount;
    EXPECT_EQ(exchange(GetParam().reply), GetParam().result);
    EXPECT_EQ(device->strayCount - earlierStrays, GetParam().strays);
    EXPECT_EQ(device->errorCount - earlierErrors, GetParam().errors);
    EXPECT_EQ(device->logstr, GetParam().log);
    // Each row that gives 2 carries the data 33 44. In the other rows the buffer may still hold
    // bytes of an earlier exchange, so it is not looked at.
    if (GetParam().result == 2) {
        EXPECT_EQ(Bytes(device->replyBuffer, device->replyBuffer + 2), (Bytes{0x33, 0x44}));
    }
}

namespace {
// 05 10 answered with its own header, so the pair is known to echo; 05 11
// asked and never answered.
const Earlier echoed0510{{0x05, 0x10}, {{0, reply0510}}};
const Earlier unanswered0511{{0x05, 0x11}, {}};
// A device that answers 05 10 with the header 05 11 (command + 1).
const Earlier commandPlusOne{{0x05, 0x10}, {{0, {0x05, 0x11, 0x33, 0x44, 0x9A, 0xC0}}}};
}  // namespace

// Lenient mode goes by what the pair 05 10 did before. Once it has echoed its header, a reply with
// another header is a stray. Once it has answered as 05 11, that header is taken at once:
// LearnedOtherHeaderIsTakenAtOnce sends 05 11 and then 05 10 with the same data, so zero strays is
// what proves the first was taken. With nothing learned and 05 11 still unanswered, a 05 11 reply
// gives way to an own reply that follows and is taken if none does. Strict mode drops it in either
// case, but signals have no header to judge.
INSTANTIATE_TEST_SUITE_P(
    LenientAndStrict, TtyReplyHeaderTiming,
    ::testing::Values(HeaderCase{"LateAnswerThenOwnReply",
                                 ReplyHeader::lenient,
                                 {unanswered0511},
                                 {{0, reply0511}, {within, reply0510}},
                                 2,
                                 1,
                                 0,
                                 "-> 05 10 <- stray reply 05 11 77 77 ; 33 44 "},
                      HeaderCase{"StrayAndOwnReplyInOneRead",
                                 ReplyHeader::lenient,
                                 {unanswered0511},
                                 {{0, joined(reply0511, reply0510)}},
                                 2,
                                 1,
                                 0,
                                 "-> 05 10 <- stray reply 05 11 77 77 ; 33 44 "},
                      HeaderCase{"EchoingPairTakesNoOtherHeader",
                                 ReplyHeader::lenient,
                                 {echoed0510, unanswered0511},
                                 {{0, reply0511}},
                                 0x84,
                                 1,
                                 1,
                                 "-> 05 10 <- stray reply 05 11 77 77 ; DSC "},
                      HeaderCase{"EchoingPairDropsAStreamFrame",
                                 ReplyHeader::lenient,
                                 {echoed0510},
                                 {{0, {0x01, 0x00, 0x34, 0x12, 0xC5, 0xC0}}, {within, reply0510}},
                                 2,
                                 1,
                                 0,
                                 "-> 05 10 <- stray reply 01 00 34 12 ; 33 44 "},
                      HeaderCase{"UnknownPairTakesAnotherHeaderWhenNoOwnFollows",
                                 ReplyHeader::lenient,
                                 {unanswered0511},
                                 {{0, {0x05, 0x11, 0x33, 0x44, 0x9A, 0xC0}}},
                                 2,
                                 0,
                                 0,
                                 "-> 05 10 <- 33 44 "},
                      HeaderCase{"LearnedOtherHeaderIsTakenAtOnce",
                                 ReplyHeader::lenient,
                                 {commandPlusOne, unanswered0511},
                                 {{0, {0x05, 0x11, 0x33, 0x44, 0x9A, 0xC0}}, {within, reply0510}},
                                 2,
                                 0,
                                 0,
                                 "-> 05 10 <- 33 44 "},
                      HeaderCase{"ForeignHeaderIsTakenFromADeviceThatDoesNotEcho",
                                 ReplyHeader::lenient,
                                 {},
                                 {{0, {0x07, 0x12, 0x33, 0x44, 0x0B, 0xC0}}},
                                 2,
                                 0,
                                 0,
                                 "-> 05 10 <- 33 44 "},
                      HeaderCase{"StrictForeignHeaderIsAStrayAndSilenceDsc",
                                 ReplyHeader::strict,
                                 {},
                                 {{0, reply0712}},
                                 0x84,
                                 1,
                                 1,
                                 "-> 05 10 <- stray reply 07 12 2a ; DSC "},
                      HeaderCase{"StrictStrayThenOwnReply",
                                 ReplyHeader::strict,
                                 {},
                                 {{0, reply0712}, {within, reply0510}},
                                 2,
                                 1,
                                 0,
                                 "-> 05 10 <- stray reply 07 12 2a ; 33 44 "},
                      HeaderCase{"StrictSignalHasNoHeaderAndIsTaken",
                                 ReplyHeader::strict,
                                 {},
                                 {{0, {0x87, 0xC0}}},
                                 0x87,
                                 0,
                                 0,
                                 "-> 05 10 <- ACK "}),
    [](const auto& info) { return info.param.name; });

struct FrameCase {
    std::string name;
    Bytes payload;
    // The bytes as the device reads them: escaped payload, check byte (escaped too if need be) and
    // END.
    Bytes frame;
    std::string log;
};

class TtyRequestFrameTiming : public TtyTransaction,
                              public ::testing::WithParamInterface<FrameCase> {};

// Uses send() and not exchange(), which would insist on the frame of 05 10. The device answers
// with a bare signal, so the result is 0x87 whatever the payload was.
TEST_P(TtyRequestFrameTiming, GoesOnTheLineAsFramed) {
    EXPECT_EQ(send(GetParam().payload, {{0, {0x87, 0xC0}}}), 0x87);
    EXPECT_EQ(sentFrame, GetParam().frame);
    EXPECT_EQ(device->logstr, GetParam().log);
}

namespace {
// 97 bytes C0 and 31 bytes DB: every payload byte and the CRC-8 0xC0 are
// escaped, the longest frame there is.
Bytes longestPayload() {
    // 97 + 31 = 128 bytes, the longest payload accepted;
    // OversizeRequestIsRefusedBeforeAnythingIsWritten shows 129 refused. The mix is chosen for its
    // check byte: another split could give one that needs no escape and a frame one byte shorter.
    return joined(repeated(97, 0xC0), repeated(31, 0xDB));
}

// Written out by hand and not built with the library's encoder, so that a fault in the encoder
// cannot hide in the expected value. The order follows longestPayload(): first the C0 bytes as DB
// DC, then the DB bytes as DB DD.
Bytes longestFrame() {
    Bytes frame;
    for (int i = 0; i < 97; ++i)
        frame = joined(frame, {0xDB, 0xDC});
    for (int i = 0; i < 31; ++i)
        frame = joined(frame, {0xDB, 0xDD});
    // DB DC is the escaped check byte C0; the last C0 stands bare because it is the END.
    return joined(frame, {0xDB, 0xDC, 0xC0});
}
}  // namespace

// The check byte is computed before escaping: EscapedPayload has 0x60 as the CRC-8 of C0 DB 41,
// not of the five bytes on the line. An empty payload has the CRC-8 0x00 and still makes a frame.
// The log shows the payload unescaped, so it does not reveal how the frame was sent.
INSTANTIATE_TEST_SUITE_P(Payloads, TtyRequestFrameTiming,
                         ::testing::Values(FrameCase{"Empty", {}, {0x00, 0xC0}, "-> <- ACK "},
                                           FrameCase{"ThreeBytes",
                                                     {0x0a, 0x21, 0x7f},
                                                     {0x0a, 0x21, 0x7f, 0x46, 0xC0},
                                                     "-> 0a 21 7f <- ACK "},
                                           FrameCase{"EscapedPayload",
                                                     {0xC0, 0xDB, 0x41},
                                                     {0xDB, 0xDC, 0xDB, 0xDD, 0x41, 0x60, 0xC0},
                                                     "-> c0 db 41 <- ACK "},
                                           FrameCase{"EscapedCheckByte",
                                                     {0x41, 0x81},
                                                     {0x41, 0x81, 0xDB, 0xDC, 0xC0},
                                                     "-> 41 81 <- ACK "}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TtyTransactionTiming, LongestRequestGoesOutWhole) {
    EXPECT_EQ(send(longestPayload(), {{0, {0x87, 0xC0}}}), 0x87);
    // 128 payload bytes doubled are 256, the doubled check byte makes 258 and END 259. Checked
    // apart from the content so that a cut-off frame shows its length at once.
    EXPECT_EQ(sentFrame.size(), 259u);
    EXPECT_EQ(sentFrame, longestFrame());
}

TEST_F(TtyTransactionTiming, IntactDataReplyIsCopied) {
    // Six bytes on the line less two of header, one check byte and END leave the result 2.
    EXPECT_EQ(exchange({{0, {0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0}}}), 2);
    EXPECT_EQ(device->replyBuffer[0], 0x33);
    EXPECT_EQ(device->replyBuffer[1], 0x44);
}

TEST_F(TtyTransactionTiming, LongestDataReplyFillsTheLimitExactly) {
    // 05 10, 124 data bytes, CRC-8 0x3E and END: 128 bytes.
    Bytes reply = joined(joined({0x05, 0x10}, repeated(124, 0x11)), {0x3E, 0xC0});
    // The result is 128 - 4 = 124: header, check byte and END are taken off.
    EXPECT_EQ(exchange({{0, reply}}), 124);
    EXPECT_EQ(Bytes(device->replyBuffer, device->replyBuffer + 124), repeated(124, 0x11));
    // A reply of exactly 128 bytes with its END is within the limit. The 128 bytes of
    // OverlongReplyIsEer have no END among them, and that is what makes them a fault.
    EXPECT_EQ(device->errorCount, 0u);
}

namespace {
// 05 10, `count` data bytes C0 sent escaped, then `crc` and END.
Bytes escapedReply(int count, unsigned char crc) {
    // The check byte is appended as it is, so the caller has to pass the CRC-8 of the unescaped
    // bytes, and one that is neither C0 nor DB. The frame is 2 + 2 * count + 2 bytes long.
    Bytes reply{0x05, 0x10};
    for (int i = 0; i < count; ++i)
        reply = joined(reply, {0xDB, 0xDC});
    return joined(reply, {crc, 0xC0});
}
}  // namespace

TEST_F(TtyTransactionTiming, LimitCountsEscapedBytesAsTheyArrive) {
    // 62 escaped data bytes make 128 bytes on the line, 63 make 130.
    EXPECT_EQ(exchange({{0, escapedReply(62, 0xB3)}}), 62);
    // The buffer receives the restored bytes, 62 times C0, and not the 124 that crossed the line.
    EXPECT_EQ(Bytes(device->replyBuffer, device->replyBuffer + 62), repeated(62, 0xC0));
    // Unescaped, this reply would be 2 + 63 + 1 + 1 = 67 bytes, so a limit applied after decoding
    // would let it through. The check byte is right for the data, which leaves the length as the
    // reason for 0x83.
    EXPECT_EQ(exchange({{0, escapedReply(63, 0x5E)}}), 0x83);
    EXPECT_EQ(device->errorCount, 1u);
}

TEST_F(TtyTransactionTiming, CapacityLimitsTheCopyButNotTheResult) {
    // A marker in the first byte past the capacity of 2 used below; a copy that ignored the
    // capacity would put 0x03 here.
    device->replyBuffer[2] = 0x77;
    // 05 10, data 01 02 03 04 05, CRC-8 0x88.
    EXPECT_EQ(exchange({{0, {0x05, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x88, 0xC0}}}, 2), 5);
    EXPECT_EQ(device->replyBuffer[0], 0x01);
    EXPECT_EQ(device->replyBuffer[1], 0x02);
    EXPECT_EQ(device->replyBuffer[2], 0x77);
    // The log is not cut to the capacity either: it shows all five data bytes, as the result
    // counts all five.
    EXPECT_EQ(device->logstr, "-> 05 10 <- 01 02 03 04 05 ");
}

TEST_F(TtyTransactionTiming, BytesAfterTheEndAreIgnoredAndFlushedByTheNextCall) {
    // The first reply has a data reply behind its END, and another one comes
    // after the exchange; neither may be taken as the second call's reply.
    EXPECT_EQ(exchange({{0, {0x87, 0xC0, 0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0}},
                        {beyond, {0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0}}}),
              0x87);
    // Waits until the late six-byte frame is queued. Without this the second call could flush
    // before the frame arrived, and the test would no longer show that the flush removes it.
    waitForInput(6);
    // Either left-over reply would give 2 here, so 0xD2 proves that both are gone.
    EXPECT_EQ(exchange({{0, {0xD2, 0xC0}}}), 0xD2);
    EXPECT_EQ(device->transactionCount, 2u);
    // The log describes the latest exchange alone: the ACK of the first call is no longer in it.
    EXPECT_EQ(device->logstr, "-> 05 10 <- ACW ");
}

TEST_F(TtyTransactionTiming, EndStormIsDscWithoutHanging) {
    // A line that sends END bytes for ever, each well within the window.
    ScriptedDevice player(master, std::vector<Piece>(5000, Piece{1, {0xC0}}));
    // 5000 pieces 1 ms apart last at least 5 s, and no gap is long enough to end the wait as
    // silence. The call has to give up on its own although bytes keep coming.
    EXPECT_EQ(device->transaction(request0510, 2, device->replyBuffer, 128), 0x84);
    // Has to be asked before stop(), while it still tells whether the storm was running when
    // transaction() returned.
    EXPECT_FALSE(player.finished()) << "the exchange only ended with the storm";
    player.stop();
    EXPECT_EQ(device->errorCount, 1u);
    EXPECT_EQ(device->logstr, "-> 05 10 <- DSC ");
}

TEST_F(TtyTransactionTiming, HangUpMidReplyIsFatalAndObjectStaysDestroyable) {
    ScriptedDevice player(master, {{0, {0x05, 0x10}}}, ScriptedDevice::After::HangUp);
    try {
        device->transaction(request0510, 2, device->replyBuffer, 128);
        ADD_FAILURE() << "no error after the hang-up";
    } catch (const BaseRS485::ErrFatal& error) {
        std::string text = error.what();
        // Which text appears depends on the call that meets the hang-up: a read sees the end of
        // the file, while other terminal calls fail with EIO.
        EXPECT_TRUE(text == "Unexpected end of file" || text == std::strerror(EIO)) << text;
    }
    player.request();
    // The hang-up has closed the master. Its number is dropped here because it may be given to
    // another descriptor, which a later close by that number would hit.
    master = -1;
    // The hang-up may meet the drain or the wait, so the request may or may
    // not count as sent; it is never a line fault.
    EXPECT_EQ(device->errorCount, 0u);
    EXPECT_EQ(device->logstr, "-> 05 10 <- ");
    // Destroyed inside the test, so that a failure to clean up on a dead line shows up here.
    device.reset();
}

TEST_F(TtyTransactionTiming, InterruptedWaitIsFatalNotATimeout) {
    // A reply that trickles in without an END keeps the call waiting, and
    // signals keep coming until one lands in a wait.
    struct sigaction quiet {};
    struct sigaction previous {};
    // An empty handler and not SIG_IGN, since an ignored signal interrupts nothing. The zeroed
    // struct leaves SA_RESTART unset, so a blocked call comes back with EINTR. The unary plus
    // turns the lambda into the plain function pointer that sa_handler takes.
    quiet.sa_handler = +[](int) {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
    letOpeningWindowPass();
    // 100 bytes 5 ms apart keep the call waiting for about half a second: each gap is inside the
    // 10 ms window, there is no END, and 100 bytes stay below the 128 that would end it as an
    // overlong reply.
    ScriptedDevice player(master, std::vector<Piece>(100, Piece{5, {0x11}}));
    std::atomic<bool> exchanging{true};
    // Taken here because inside the lambda pthread_self() would name the signaller. Aiming at one
    // thread matters: a signal sent to the whole process could be handled by the player's thread
    // and leave the wait alone.
    pthread_t library = pthread_self();
    std::thread signaller([&] {
        while (exchanging) {
            pthread_kill(library, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(within));
        }
    });
    try {
        device->transaction(request0510, 2, device->replyBuffer, 128);
        ADD_FAILURE() << "the interrupted wait went unnoticed";
    } catch (const BaseRS485::ErrFatal& error) {
        EXPECT_STREQ(error.what(), std::strerror(EINTR));
    }
    // The order of this clean-up matters. The signaller has to be stopped and joined before the
    // previous action is put back, because the default action of SIGUSR1 ends the process.
    exchanging = false;
    signaller.join();
    player.stop();
    sigaction(SIGUSR1, &previous, nullptr);
    // The request was on the line before the wait was broken, so it counts as a transaction. The
    // interruption came from this side and is not a line fault, so no error counts.
    EXPECT_EQ(device->transactionCount, 1u);
    EXPECT_EQ(device->errorCount, 0u);
    EXPECT_EQ(device->logstr, "-> 05 10 <- ");
}

TEST_F(TtyTransaction, HungUpLineFailsBeforeTheRequestCounts) {
    closeMaster();
    try {
        device->transaction(request0510, 2, device->replyBuffer, 128);
        ADD_FAILURE() << "no error on a hung-up line";
    } catch (const BaseRS485::ErrFatal& error) {
        EXPECT_STREQ(error.what(), std::strerror(EIO));
    }
    // Compare InterruptedWaitIsFatalNotATimeout, where this is 1: here nothing went out. The log
    // line still holds the request, so its presence there does not prove that it was sent.
    EXPECT_EQ(device->transactionCount, 0u);
    EXPECT_EQ(device->errorCount, 0u);
    EXPECT_EQ(device->logstr, "-> 05 10 <- ");
}

TEST_F(TtyTransaction, FailingWriteIsFatalAndLeavesRequestInLog) {
    // Put a read-only descriptor of the same terminal in the library's place:
    // the flush still works, the write cannot.
    device.reset();
    // Taken with the port closed, so the descriptor that openDevice() adds stands out as the
    // difference. Taken before the reset it would hold the old descriptor, and a reopened port
    // that got the same number would go unnoticed.
    std::set<int> before = openDescriptors();
    device = openDevice();
    std::set<int> after = openDescriptors();
    int libraryFd = -1;
    for (int fd : after)
        if (before.count(fd) == 0)
            libraryFd = fd;
    ASSERT_GE(libraryFd, 0);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    int readOnly = open(slavePath.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(readOnly, 0);
    // dup2 closes the library's descriptor and puts the read-only one under the same number, so
    // the object goes on using that number without noticing. The spare copy can then be closed.
    ASSERT_EQ(dup2(readOnly, libraryFd), libraryFd);
    close(readOnly);
    try {
        device->transaction(request0510, 2, device->replyBuffer, 128);
        ADD_FAILURE() << "the write did not fail";
    } catch (const BaseRS485::ErrFatal& error) {
        // Writing to a descriptor that was opened for reading only fails with EBADF, which tells
        // this failure from the EIO of a hung-up line.
        EXPECT_STREQ(error.what(), std::strerror(EBADF));
    }
    EXPECT_EQ(device->logstr, "-> 05 10 <- ");
    EXPECT_EQ(device->transactionCount, 0u);
    EXPECT_EQ(device->errorCount, 0u);
}

TEST_F(TtyTransaction, OversizeRequestIsRefusedBeforeAnythingIsWritten) {
    // A made-up earlier log line: finding it unchanged afterwards shows that the refusal comes
    // before the log is started anew.
    device->logstr = "-> 05 10 <- ACK ";
    // One byte more than the 128 that LongestRequestGoesOutWhole sends.
    Bytes request(129, 0x11);
    EXPECT_THROW(device->transaction(request.data(), request.size(), device->replyBuffer, 128),
                 std::invalid_argument);
    EXPECT_EQ(device->logstr, "-> 05 10 <- ACK ");
    EXPECT_EQ(device->transactionCount, 0u);
    // Starts at -1 so that the 0 expected below has to come from the ioctl. On the master,
    // FIONREAD counts the bytes written by the slave's side and not yet read.
    int queued = -1;
    ASSERT_EQ(ioctl(master, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
}

// The record of the exchange, beside its log line: the same facts as values.
struct RecordCase {
    std::string name;
    ReplyHeader mode;
    std::vector<Piece> reply;
    ExchangeRecord::Outcome outcome;
    // The same number transaction() returns: the count of data bytes, the signal byte or the fault
    // code.
    int code;
    Bytes data;
    // Empty for a signal and for silence, which bring no header.
    Bytes header;
    // Each stray is one entry with header and data together but without its check byte: 07 12 2A
    // BD is kept as 07 12 2A.
    std::vector<Bytes> strays;
};

void PrintTo(const RecordCase& row, std::ostream* out) {
    *out << row.name;
}

class TtyExchangeRecordTiming : public TtyTransaction,
                                public ::testing::WithParamInterface<RecordCase> {};

TEST_P(TtyExchangeRecordTiming, HoldsWhatWasSentAndWhatCame) {
    device.reset();
    OpenOptions options;
    options.replyHeader = GetParam().mode;
    device = openWith(options);
    // A capacity of 1 is smaller than the two data bytes of reply0510, so a record filled from the
    // caller's buffer and not from the reply itself would fail the first row.
    exchange(GetParam().reply, 1);
    // A reference into the device, so it holds this exchange only until the next one and must not
    // outlive the object.
    const ExchangeRecord& record = device->lastExchange;
    EXPECT_EQ(record.request, (Bytes{0x05, 0x10}));
    EXPECT_EQ(record.outcome, GetParam().outcome);
    EXPECT_EQ(record.code, GetParam().code);
    EXPECT_EQ(record.reply, GetParam().data);
    EXPECT_EQ(record.replyHeader, GetParam().header);
    EXPECT_EQ(record.strays, GetParam().strays);
    EXPECT_FALSE(record.settingsRestored);
}

// reply0712 appears in both modes: lenient takes it as data under the header 07 12, while strict
// files it under strays and goes on to the own reply 2 ms later.
INSTANTIATE_TEST_SUITE_P(Outcomes, TtyExchangeRecordTiming,
                         ::testing::Values(RecordCase{"DataReplyWholeBeyondTheCapacity",
                                                      ReplyHeader::lenient,
                                                      {{0, reply0510}},
                                                      ExchangeRecord::Outcome::data,
                                                      2,
                                                      {0x33, 0x44},
                                                      {0x05, 0x10},
                                                      {}},
                                           RecordCase{"LenientTakesAnotherHeader",
                                                      ReplyHeader::lenient,
                                                      {{0, reply0712}},
                                                      ExchangeRecord::Outcome::data,
                                                      1,
                                                      {0x2A},
                                                      {0x07, 0x12},
                                                      {}},
                                           RecordCase{"Signal",
                                                      ReplyHeader::lenient,
                                                      {{0, {0xD2, 0xC0}}},
                                                      ExchangeRecord::Outcome::signal,
                                                      0xD2,
                                                      {},
                                                      {},
                                                      {}},
                                           RecordCase{"Silence",
                                                      ReplyHeader::lenient,
                                                      {},
                                                      ExchangeRecord::Outcome::lineFault,
                                                      0x84,
                                                      {},
                                                      {},
                                                      {}},
                                           RecordCase{"StrayThenOwnReply",
                                                      ReplyHeader::strict,
                                                      {{0, reply0712}, {within, reply0510}},
                                                      ExchangeRecord::Outcome::data,
                                                      2,
                                                      {0x33, 0x44},
                                                      {0x05, 0x10},
                                                      {{0x07, 0x12, 0x2A}}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TtyTransaction, RecordOfARequestThatNeverWentOutSaysSo) {
    closeMaster();
    EXPECT_THROW(device->transaction(request0510, 2, device->replyBuffer, 128),
                 BaseRS485::ErrFatal);
    // The exception leaves no return value to look at, so the outcome notSent is how a caller can
    // tell this failure from one after the request went out. The request is recorded all the same.
    EXPECT_EQ(device->lastExchange.outcome, ExchangeRecord::Outcome::notSent);
    EXPECT_EQ(device->lastExchange.request, (Bytes{0x05, 0x10}));
}
