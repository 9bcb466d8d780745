// The device object's own state: what construction and resetData set.
#include <gtest/gtest.h>

#include "fake_device.hpp"

// Checks which fields of a device object start at zero and which of them resetData clears. The
// first test gives the fields values other than zero beforehand, so a kept value and a cleared one
// can be told apart.
TEST(DeviceObject, ResetDataKeepsCountersAndLog) {
    FakeDevice device;
    unsigned tag = 0, frameNumber = 0;
    unsigned short words[4];
    device.transactionCount = 3;
    device.errorCount = 2;
    device.logstr = "-> 05 10 <- ACK ";
    // Tag 0, sequence number 3, data 01 02.
    device.feed({0x60, 0x00, 0x01, 0x02, 0x4E, 0xC0});
    // The size is given in bytes, but the result counts words: two data bytes make 1.
    ASSERT_EQ(device.readData(tag, frameNumber, words, sizeof words), 1);
    ASSERT_EQ(device.frameNumber, 3u);
    // Leaves an unfinished frame in the buffer, so the zero fill checked below must come from
    // resetData.
    device.feed({0x25});
    device.resetData();
    EXPECT_EQ(device.frameNumber, 0u);
    EXPECT_EQ(device.lastSequence, 0u);
    EXPECT_EQ(device.streamFill, 0u);
    EXPECT_EQ(device.transactionCount, 3u);
    EXPECT_EQ(device.errorCount, 2u);
    EXPECT_EQ(device.logstr, "-> 05 10 <- ACK ");
}

TEST(DeviceObject, StartsWithZeroCountersAndEmptyLog) {
    FakeDevice device;
    EXPECT_EQ(device.transactionCount, 0u);
    EXPECT_EQ(device.errorCount, 0u);
    EXPECT_EQ(device.frameNumber, 0u);
    EXPECT_EQ(device.lastSequence, 0u);
    EXPECT_EQ(device.streamFill, 0u);
    EXPECT_EQ(device.logstr, "");
}
