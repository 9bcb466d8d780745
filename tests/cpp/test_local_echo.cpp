// Local echo: the matcher on its own, then exchanges over a pty whose device
// hands the request back first, as an adapter without echo suppression does.
#include <gtest/gtest.h>

#include <string>

#include "local_echo.hpp"
#include "pty_fixture.hpp"
#include "scripted_device.hpp"
#include "signal_table.hpp"
#include "tty_device.hpp"

namespace {
// The request 05 10 as it travels on the line: transaction() is given only the two bytes, and the
// check byte 31 and closing C0 come on top. It is also the exact echo to expect.
const unsigned char frame0510[] = {0x05, 0x10, 0x31, 0xC0};
// Pauses put before a piece of the device's answer. After the short one the exchange still goes
// on; after the long one it has already ended as DSC.
constexpr int within = 2;
constexpr int beyond = 40;
}  // namespace

// strip() returns how many bytes are left once the echo is taken off. The first call uses up 05 10
// and leaves 0; the second matches 31 C0, then moves 87 C0 to index 0 and returns 2.
TEST(EchoMatcher, TakesEchoInPiecesAndMovesTheReplyToTheFront) {
    EchoMatcher echo(frame0510, sizeof frame0510);
    unsigned char first[] = {0x05, 0x10};
    EXPECT_EQ(echo.strip(first, sizeof first), 0u);
    EXPECT_FALSE(echo.complete());
    unsigned char second[] = {0x31, 0xC0, 0x87, 0xC0};
    EXPECT_EQ(echo.strip(second, sizeof second), 2u);
    EXPECT_TRUE(echo.complete());
    EXPECT_EQ(second[0], 0x87);
    EXPECT_EQ(second[1], 0xC0);
    EXPECT_FALSE(echo.differs());
}

// The mismatch 11 against 10 condemns the whole buffer, and it sticks: a well-formed 87 C0 in a
// later call also gives 0, so no reply is accepted after a collision.
TEST(EchoMatcher, DifferingByteIsACollisionAndTakesNothingMore) {
    EchoMatcher echo(frame0510, sizeof frame0510);
    unsigned char bytes[] = {0x05, 0x11, 0x31, 0xC0};
    EXPECT_EQ(echo.strip(bytes, sizeof bytes), 0u);
    EXPECT_TRUE(echo.differs());
    unsigned char reply[] = {0x87, 0xC0};
    EXPECT_EQ(echo.strip(reply, sizeof reply), 0u);
}

TEST(EchoMatcher, WithoutEchoEveryByteIsLeftForTheReply) {
    EchoMatcher echo(frame0510, 0);
    unsigned char bytes[] = {0x87, 0xC0};
    EXPECT_EQ(echo.strip(bytes, sizeof bytes), 2u);
    EXPECT_EQ(bytes[0], 0x87);
}

struct EchoCase {
    std::string name;
    std::vector<Piece> line;  // what the device side sends back, echo included
    int result;
    unsigned errors;
    std::string log;
};

class LocalEchoExchangeTiming : public OpenedPtyTest,
                                public ::testing::WithParamInterface<EchoCase> {
protected:
    // The player must exist before transaction() starts, since that call waits for the answer the
    // player sends.
    int exchange(const std::vector<Piece>& line) {
        ScriptedDevice player(master, line);
        const unsigned char request[] = {0x05, 0x10};
        int result = device->transaction(request, sizeof request, device->replyBuffer, 128);
        EXPECT_EQ(player.request(), Bytes(frame0510, frame0510 + sizeof frame0510));
        return result;
    }
};

// The fixture's device is dropped first because the assignment alone would destroy it only after
// openWith() had opened the second one. The new device starts its counters at zero, hence exactly
// one transaction.
TEST_P(LocalEchoExchangeTiming, TakesTheEchoOffBeforeTheReply) {
    device.reset();
    OpenOptions echoing;
    echoing.localEcho = true;
    device = openWith(echoing);
    EXPECT_EQ(exchange(GetParam().line), GetParam().result);
    EXPECT_EQ(device->transactionCount, 1u);
    EXPECT_EQ(device->errorCount, GetParam().errors);
    EXPECT_EQ(device->logstr, GetParam().log);
}

// Missing or late bytes end as DSC (0x84), a byte that differs as COL (0x86). In the last case 87
// is compared with the expected 05, so even a valid ACK is refused when no echo came before it.
INSTANTIATE_TEST_SUITE_P(
    EchoFaults, LocalEchoExchangeTiming,
    ::testing::Values(
        EchoCase{"EchoAndReplyInOneRead",
                 {{0, {0x05, 0x10, 0x31, 0xC0, 0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0}}},
                 2,
                 0,
                 "-> 05 10 <- 33 44 "},
        EchoCase{"EchoSplitAcrossReads",
                 {{0, {0x05, 0x10}}, {within, {0x31, 0xC0}}, {within, {0x87, 0xC0}}},
                 0x87,
                 0,
                 "-> 05 10 <- ACK "},
        EchoCase{
            "EchoWithNoReplyIsDsc", {{0, {0x05, 0x10, 0x31, 0xC0}}}, 0x84, 1, "-> 05 10 <- DSC "},
        EchoCase{"EchoCutShortIsDsc", {{0, {0x05, 0x10}}}, 0x84, 1, "-> 05 10 <- DSC "},
        EchoCase{"EchoWithLongGapIsDsc",
                 {{0, {0x05, 0x10}}, {beyond, {0x31, 0xC0, 0x87, 0xC0}}},
                 0x84,
                 1,
                 "-> 05 10 <- DSC "},
        EchoCase{"CorruptedEchoIsCol",
                 {{0, {0x05, 0x11, 0x31, 0xC0, 0x87, 0xC0}}},
                 0x86,
                 1,
                 "-> 05 10 <- COL "},
        EchoCase{"ReplyWithoutEchoIsCol", {{0, {0x87, 0xC0}}}, 0x86, 1, "-> 05 10 <- COL "}),
    [](const auto& info) { return info.param.name; });

// Off by default: the module's behaviour stays as it was, so an echo of a
// data request reads as an empty data reply.
using LocalEchoOffTiming = OpenedPtyTest;

// The same four bytes give 0x84 with localEcho on. Here they pass as a reply with the request's
// own header and no data, hence the result 0.
TEST_F(LocalEchoOffTiming, EchoIsTakenAsTheReplyWhenLocalEchoIsOff) {
    ScriptedDevice player(master, {{0, {0x05, 0x10, 0x31, 0xC0}}});
    const unsigned char request[] = {0x05, 0x10};
    EXPECT_EQ(device->transaction(request, sizeof request, device->replyBuffer, 128), 0);
}
