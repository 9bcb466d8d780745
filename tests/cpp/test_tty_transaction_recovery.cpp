// What an exchange does after the line misbehaved: replies that come too
// late or too long never answer the next request, signals are left to the
// interrupt hook, and a line that does not drain ends the send in time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "pty_fixture.hpp"
#include "scripted_device.hpp"
#include "tty_device.hpp"

namespace {
const unsigned char request0510[] = {0x05, 0x10};
// The data reply 05 10 33 44 (the word 0x4433) and 05 10 55 66.
const Bytes replyA{0x05, 0x10, 0x33, 0x44, 0xF1, 0xC0};
const Bytes replyB{0x05, 0x10, 0x55, 0x66, 0x94, 0xC0};

// Pieces 2 ms apart stay inside the 10 ms window; 12 ms is beyond it but
// well inside the next call's wait for a quiet line.
constexpr int within = 2;
constexpr int late = 12;

Bytes repeated(size_t count, unsigned char byte) {
    return Bytes(count, byte);
}

// Sends SIGUSR1 to the calling thread every millisecond while it lives, to
// a handler that does nothing and does not restart calls.
class SignalStorm {
public:
    SignalStorm() : target(pthread_self()) {
        struct sigaction quiet {};
        quiet.sa_handler = +[](int) {};
        sigaction(SIGUSR1, &quiet, &previous);
        thread = std::thread([this] {
            while (running) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SignalStorm() {
        running = false;
        thread.join();
        sigaction(SIGUSR1, &previous, nullptr);
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

private:
    pthread_t target;
    struct sigaction previous {};
    std::atomic<bool> running{true};
    std::thread thread;
};

struct Stop {};
}  // namespace

// Every test here has a device thread answer within the reply window or
// a line drain within its bound, which a machine that holds the thread back
// can miss.
class TtyRecoveryTiming : public OpenedPtyTest {
protected:
    int exchange(std::vector<Piece> reply) {
        ScriptedDevice player(master, std::move(reply));
        int result = device->transaction(request0510, 2, device->replyBuffer, 128);
        sentFrame = player.request();
        return result;
    }

    int word() const { return device->replyBuffer[0] | device->replyBuffer[1] << 8; }

    // Fills the master's input until the slave can write no more: the device
    // has stopped reading.
    void stallLine() {
        int writer = open(slavePath.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(writer, 0) << std::strerror(errno);
        Bytes ends(4096, 0xC0);
        // The pty moves bytes on in the background, so fill until a pause
        // brings no more room.
        for (int round = 0; round < 50; ++round) {
            ssize_t total = 0;
            while (write(writer, ends.data(), 1) == 1)
                ++total;
            if (round > 0 && total == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(writer);
    }

    Bytes sentFrame;
};

struct UnfinishedCase {
    std::string name;
    std::vector<Piece> first;
    int firstResult;
};

class UnfinishedReplyTiming : public TtyRecoveryTiming,
                              public ::testing::WithParamInterface<UnfinishedCase> {};

TEST_P(UnfinishedReplyTiming, NeverAnswersTheNextRequest) {
    // A loaded machine may deliver a late piece in time; what it may never
    // do is give the second request the first one's bytes.
    int first = exchange(GetParam().first);
    EXPECT_TRUE(first == GetParam().firstResult || first == 2) << first;
    EXPECT_EQ(exchange({{0, replyB}}), 2);
    EXPECT_EQ(word(), 0x6655);
    EXPECT_EQ(sentFrame, (Bytes{0x05, 0x10, 0x31, 0xC0}));
}

INSTANTIATE_TEST_SUITE_P(
    LateOverlongAndSplit, UnfinishedReplyTiming,
    ::testing::Values(UnfinishedCase{"LateReply", {{late, replyA}}, 0x84},
                      UnfinishedCase{"OverlongReplyWithAReplyBehind",
                                     {{0, repeated(128, 0x11)}, {within, replyA}},
                                     0x83},
                      UnfinishedCase{"ReplySplitByALongGap",
                                     {{0, {0x05, 0x10}}, {late, {0x33, 0x44, 0xF1, 0xC0}}},
                                     0x84}),
    [](const auto& info) { return info.param.name; });

TEST_F(TtyRecoveryTiming, BabblingLineStillEndsEachExchange) {
    // After a fault the next call waits for quiet, but not for ever.
    ScriptedDevice babbler(master, std::vector<Piece>(5000, Piece{1, {0x11}}));
    EXPECT_EQ(device->transaction(request0510, 2, device->replyBuffer, 128), 0x83);
    EXPECT_EQ(device->transaction(request0510, 2, device->replyBuffer, 128), 0x83);
    EXPECT_FALSE(babbler.finished()) << "the exchanges only ended with the babble";
    babbler.stop();
    EXPECT_EQ(device->transactionCount, 2u);
}

TEST_F(TtyRecoveryTiming, HookThatReturnsLetsEveryExchangeFinishUnderASignalStorm) {
    int calls = 0;
    device->onInterrupt = [&] { ++calls; };
    SignalStorm storm;
    for (int i = 0; i < 20; ++i) {
        device->replyBuffer[0] = 0;
        int result = exchange({{within, {0x05, 0x10}}, {within, {0x33, 0x44, 0xF1, 0xC0}}});
        // A machine too busy to keep the pieces 10 ms apart gives DSC; a
        // signal must give neither an error nor a wrong value.
        ASSERT_TRUE(result == 2 || result == 0x84) << result;
        if (result == 2) {
            EXPECT_EQ(word(), 0x4433);
        }
    }
    EXPECT_GT(calls, 0) << "no signal landed in a wait";
}

TEST_F(TtyRecoveryTiming, HookThatThrowsEndsTheExchangeAndTheLateReplyIsDiscarded) {
    device->onInterrupt = [] { throw Stop{}; };
    letOpeningWindowPass();
    {
        // The reply trickles in, so the signal lands in a wait; its rest
        // arrives after the call has ended.
        ScriptedDevice player(
            master,
            {{within, {0x05, 0x10}}, {within, {0x33}}, {within, {0x44}}, {within, {0xF1, 0xC0}}});
        SignalStorm storm;
        EXPECT_THROW(device->transaction(request0510, 2, device->replyBuffer, 128), Stop);
    }
    EXPECT_EQ(device->logstr, "-> 05 10 <- ");
    device->onInterrupt = nullptr;
    EXPECT_EQ(exchange({{0, replyB}}), 2);
    EXPECT_EQ(word(), 0x6655);
}

TEST_F(TtyRecoveryTiming, StalledLineEndsTheSendAndTheObjectStaysUsable) {
    stallLine();
    try {
        device->transaction(request0510, 2, device->replyBuffer, 128);
        ADD_FAILURE() << "the send did not end";
    } catch (const BaseRS485::ErrFatal& error) {
        // 4 bytes at 115200 bit/s round up to 1 ms, plus the margin.
        EXPECT_STREQ(error.what(),
                     "request not sent within 101 ms: the line does not drain (flow control?)");
    }
    EXPECT_EQ(device->transactionCount, 0u);
    EXPECT_EQ(device->logstr, "-> 05 10 <- ");
    // The device reads again: drain what it missed, then answer.
    unsigned char chunk[4096];
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    while (read(master, chunk, sizeof chunk) > 0) {
    }
    fcntl(master, F_SETFL, flags);
    ScriptedDevice player(master, {{0, replyB}});
    EXPECT_EQ(device->transaction(request0510, 2, device->replyBuffer, 128), 2);
    EXPECT_EQ(word(), 0x6655);
}

// Another program sets ICRNL and IXON on the port: a reply's 0D arrives as
// 0A and fails its check. The settings are looked at on a clock, so an
// exchange a settings check later puts them back before its request.
TEST_F(TtyRecoveryTiming, SettingsChangedByAnotherProgramArePutBackOnTheClock) {
    termios own = settings();
    termios changed = own;
    changed.c_iflag |= ICRNL | IXON;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &changed), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(settingsCheckMs + 5));
    EXPECT_EQ(exchange({{0, {0x05, 0x10, 0x0D, 0x0D, 0x26, 0xC0}}}), 2);
    EXPECT_EQ(word(), 0x0D0D);
    EXPECT_EQ(device->logstr,
              "-> 05 10 <- 0d 0d ; line settings changed by another program were put back ");
    EXPECT_TRUE(device->lastExchange.settingsRestored);
    EXPECT_TRUE(sameSettings(settings(), own));
}

// Within a settings check of the last, the exchange that the change breaks
// puts the settings back and says so; the next one works.

TEST_F(TtyRecoveryTiming, SettingsChangedByAnotherProgramArePutBackAfterAFailure) {
    EXPECT_EQ(exchange({{0, replyB}}), 2);
    termios own = settings();
    termios changed = own;
    changed.c_iflag |= ICRNL | IXON;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &changed), 0);
    EXPECT_EQ(exchange({{0, {0x05, 0x10, 0x0D, 0x0D, 0x26, 0xC0}}}), 0x83);
    EXPECT_EQ(device->logstr,
              "-> 05 10 <- EER ; line settings changed by another program were put back ");
    EXPECT_TRUE(sameSettings(settings(), own));
    EXPECT_EQ(exchange({{0, {0x05, 0x10, 0x0D, 0x0D, 0x26, 0xC0}}}), 2);
    EXPECT_EQ(word(), 0x0D0D);
}

TEST_F(TtyRecoveryTiming, ShortWritesUnderSignalsAreCompletedIntoOneWholeFrame) {
    // The line takes the frame only in pieces while signals keep landing:
    // the device must still see the longest request whole.
    device->onInterrupt = [] {};
    stallLine();
    Bytes request(97, 0xC0);
    request.resize(128, 0xDB);
    Bytes wire;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // In pieces, so the library may meet a full line more than once.
        unsigned char chunk[512];
        while (wire.size() < 65536) {
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                break;
            wire.insert(wire.end(), chunk, chunk + got);
            if (wire.size() > 259 && wire.back() == 0xC0 && wire[wire.size() - 2] == 0xDC &&
                wire[wire.size() - 3] == 0xDB)
                break;
        }
        unsigned char ack[] = {0x87, 0xC0};
        write(master, ack, sizeof ack);
    });
    SignalStorm storm;
    int result = device->transaction(request.data(), request.size(), device->replyBuffer, 128);
    reader.join();
    EXPECT_EQ(result, 0x87);
    // Fill first (END bytes), then the frame: 97 times DB DC, 31 times DB DD,
    // the escaped check byte DB DC and END.
    size_t start = 0;
    while (start < wire.size() && wire[start] == 0xC0)
        ++start;
    Bytes frame(wire.begin() + static_cast<long>(start), wire.end());
    ASSERT_EQ(frame.size(), 259u);
    for (int i = 0; i < 97; ++i)
        ASSERT_EQ(Bytes(frame.begin() + 2 * i, frame.begin() + 2 * i + 2), (Bytes{0xDB, 0xDC}));
    for (int i = 97; i < 128; ++i)
        ASSERT_EQ(Bytes(frame.begin() + 2 * i, frame.begin() + 2 * i + 2), (Bytes{0xDB, 0xDD}));
    EXPECT_EQ(Bytes(frame.end() - 3, frame.end()), (Bytes{0xDB, 0xDC, 0xC0}));
}

struct BoundCase {
    size_t frameLength;
    unsigned bitRate;
    unsigned bitsPerCharacter;
    int boundMs;
};

class SendBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SendBound, IsTheWireTimeRoundedUpPlusTheMargin) {
    EXPECT_EQ(sendBoundMs(GetParam().frameLength, GetParam().bitRate, GetParam().bitsPerCharacter),
              GetParam().boundMs);
}

// 259 bytes of 10 bits at 115200 bit/s are 22.5 ms on the wire; with two
// stop bits 24.7 ms; at 921600 bit/s 2.8 ms.
INSTANTIATE_TEST_SUITE_P(FramesAndSpeeds, SendBound,
                         ::testing::Values(BoundCase{4, 115200, 10, 101},
                                           BoundCase{259, 115200, 10, 123},
                                           BoundCase{259, 115200, 11, 125},
                                           BoundCase{259, 921600, 10, 103},
                                           BoundCase{0, 115200, 10, 100}));
