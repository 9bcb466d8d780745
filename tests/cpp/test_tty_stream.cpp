// The stream reader's intake from a real pseudo-terminal: reads that never
// wait, bytes kept across calls, one frame per call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pty_fixture.hpp"
#include "tty_device.hpp"

namespace {
// Tag 0, data 01 02, sequence numbers 0, 1 and 2.
const Bytes sequence0{0x00, 0x00, 0x01, 0x02, 0x1B, 0xC0};
const Bytes sequence1{0x20, 0x00, 0x01, 0x02, 0xD5, 0xC0};
const Bytes sequence2{0x40, 0x00, 0x01, 0x02, 0x80, 0xC0};
}  // namespace

class TtyStream : public OpenedPtyTest {
protected:
    int read() { return device->readData(tag, frameNumber, words, sizeof words); }

    unsigned tag = 99;
    unsigned frameNumber = 99;
    unsigned short words[4] = {0xEEEE, 0xEEEE, 0xEEEE, 0xEEEE};
};

TEST_F(TtyStream, NothingArrivedGivesZeroAtOnceAndLeavesOutputs) {
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(tag, 99u);
    EXPECT_EQ(frameNumber, 99u);
    EXPECT_EQ(words[0], 0xEEEE);
}

TEST_F(TtyStream, FrameSplitAcrossCallsIsReturnedWhenItsEndArrives) {
    writeMaster({0x20, 0x00, 0x01});
    waitForInput(3);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(frameNumber, 99u);
    writeMaster({0x02, 0xD5, 0xC0});
    waitForInput(3);
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 1u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0x01, 0x02}));
}

TEST_F(TtyStream, SecondFrameOfOneReadComesWithoutNewBytes) {
    Bytes both = sequence0;
    both.insert(both.end(), sequence1.begin(), sequence1.end());
    writeMaster(both);
    waitForInput(both.size());
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 0u);
    EXPECT_EQ(device->streamFill, sequence1.size());
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 1u);
    EXPECT_EQ(read(), 0);
}

TEST_F(TtyStream, FullBufferTakesNoMoreUntilReset) {
    writeMaster(Bytes(BaseRS485::streamBufferSize, 0x11));
    waitForInput(BaseRS485::streamBufferSize);
    EXPECT_EQ(read(), 0);
    writeMaster(sequence2);
    waitForInput(sequence2.size());
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(device->streamFill, BaseRS485::streamBufferSize);
    device->resetData();
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 2u);
}

TEST_F(TtyStream, DroppedNoiseLetsTheFramesQueuedBehindItIn) {
    // Noise that fills the buffer, the rest of it up to an END, then a frame.
    Bytes line(BaseRS485::streamBufferSize + 10, 0x11);
    line.push_back(0xC0);
    line.insert(line.end(), sequence1.begin(), sequence1.end());
    writeMaster(line);
    waitForInput(line.size());
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(device->dropJammedStreamBytes(), BaseRS485::streamBufferSize);
    EXPECT_EQ(read(), 131);  // the noise's tail, as a damaged frame
    EXPECT_EQ(read(), 1);
    EXPECT_EQ(frameNumber, 1u);
}

TEST_F(TtyStream, HungUpLineIsAnErrorOnEveryCall) {
    // Closing the master hangs the slave up: its reads give end of file.
    closeMaster();
    for (int call = 0; call < 2; ++call) {
        try {
            read();
            ADD_FAILURE() << "a hung-up line read as no bytes";
        } catch (const BaseRS485::ErrFatal& error) {
            EXPECT_STREQ(error.what(), "Unexpected end of file");
        }
    }
    EXPECT_EQ(frameNumber, 99u);
}

TEST(TtyStreamOnAnyTerminal, PseudoTerminalMasterGivesZeroWithoutWaiting) {
    // Raw settings do not make a master's reads return at once, so a reader
    // that read without asking first would wait here for ever; the alarm
    // ends such a child instead of the test run.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);
        int result = -1;
        try {
            std::unique_ptr<BaseRS485> device(RS485ImplFactory("/dev/ptmx", 115).create());
            unsigned tag = 0, frameNumber = 0;
            unsigned short words[4];
            result = device->readData(tag, frameNumber, words, sizeof words);
        } catch (...) {
        }
        _exit(result == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "the read blocked" : "readData failed");
}
