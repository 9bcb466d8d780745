// A device thread that answers every request in turn, one of them late, and
// a program that reads registers back to back behind it: a late reply with
// the same header as the request after it costs at most one wrong value,
// with either header mode.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "frame.hpp"
#include "pty_fixture.hpp"

namespace {
// Answers askRaw({5, 0x20, register}) with the header 05 20 and the data
// register, 0x5A; request number `lateIndex` `lateMs` late, every other 1 ms
// after it. A late reply holds back the ones behind it, as a device's would.
class RegisterDevice {
public:
    RegisterDevice(int master, int lateIndex, int lateMs)
        : master(master), lateIndex(lateIndex), lateMs(lateMs), thread([this] { serve(); }) {}
    ~RegisterDevice() {
        running = false;
        thread.join();
    }
    RegisterDevice(const RegisterDevice&) = delete;
    RegisterDevice& operator=(const RegisterDevice&) = delete;

private:
    void serve() {
        Bytes pending;
        int index = 0;
        unsigned char chunk[512];
        while (running) {
            pollfd readable{master, POLLIN, 0};
            if (poll(&readable, 1, 5) <= 0)
                continue;
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0)
                return;
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] != Slip::END) {
                    pending.push_back(chunk[i]);
                    continue;
                }
                if (pending.size() >= 4)
                    answer(pending[2], index++);
                pending.clear();
            }
        }
    }

    void answer(unsigned char reg, int index) {
        std::this_thread::sleep_for(std::chrono::milliseconds(index == lateIndex ? lateMs : 1));
        const unsigned char body[] = {0x05, 0x20, reg, 0x5A};
        unsigned char frame[maxFrameLength(sizeof body)];
        size_t length = encodeFrame(body, sizeof body, frame);
        if (write(master, frame, length) < 0)
            running = false;
    }

    int master;
    int lateIndex;
    int lateMs;
    std::atomic<bool> running{true};
    std::thread thread;
};

struct ChainCase {
    std::string name;
    ReplyHeader mode;
    int lateMs;
    int backOffMs;
};

void PrintTo(const ChainCase& chain, std::ostream* out) {
    *out << chain.name;
}

class LateReplyChainTiming : public PtyTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(LateReplyChainTiming, CostsAtMostOneWrongValue) {
    OpenOptions options;
    options.replyHeader = GetParam().mode;
    std::unique_ptr<BaseRS485> bus = openWith(options);
    RegisterDevice device(master, 20, GetParam().lateMs);
    int wrong = 0;
    for (int index = 0; index < 120; ++index) {
        unsigned char reg = static_cast<unsigned char>(index % 10);
        try {
            std::vector<unsigned char> answer = bus->askRaw({0x05, 0x20, reg});
            wrong += answer != std::vector<unsigned char>{reg, 0x5A};
        } catch (const BaseRS485::ErrSignal&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().backOffMs));
        }
    }
    EXPECT_LE(wrong, 1);
}

INSTANTIATE_TEST_SUITE_P(
    LateAndBackOff, LateReplyChainTiming,
    ::testing::Values(ChainCase{"Lenient30MsBackToBack", ReplyHeader::lenient, 30, 0},
                      ChainCase{"Lenient50MsBackOff15", ReplyHeader::lenient, 50, 15},
                      ChainCase{"Lenient100MsBackOff50", ReplyHeader::lenient, 100, 50},
                      ChainCase{"Strict30MsBackOff15", ReplyHeader::strict, 30, 15},
                      ChainCase{"Strict50MsBackToBack", ReplyHeader::strict, 50, 0},
                      ChainCase{"Strict100MsBackOff15", ReplyHeader::strict, 100, 15}),
    [](const auto& info) { return info.param.name; });
}  // namespace
