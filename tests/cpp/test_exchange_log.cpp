// The exchange log line: lower-case two-digit hex items, each followed by a
// blank, stored in the device when the log object goes away.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fake_device.hpp"

namespace {
// The line a log object leaves for `request` with `reply` data or `signal`.
std::string lineFor(const Bytes& request, const Bytes& reply, const std::string& signal = "") {
    FakeDevice device;
    {
        BaseRS485::RS485log log(request.data(), static_cast<int>(request.size()), &device);
        // An empty signal selects the data reply, so a call with neither gives the line of a reply
        // with zero bytes.
        if (signal.empty())
            log.log(reply.data(), static_cast<int>(reply.size()));
        else
            log.log(signal);
    }
    // Read after the inner block, because the line reaches the device only when the log object is
    // destroyed.
    return device.logstr;
}
}  // namespace

TEST(ExchangeLog, SignalGivesAbbreviationAndBlank) {
    EXPECT_EQ(lineFor({0x05, 0x10}, {}, "NOD"), "-> 05 10 <- NOD ");
}

TEST(ExchangeLog, BytesAreTwoLowerCaseDigitsWithLeadingZero) {
    EXPECT_EQ(lineFor({0x00, 0x0f, 0xab}, {0x01, 0xff, 0xc0}), "-> 00 0f ab <- 01 ff c0 ");
}

TEST(ExchangeLog, ZeroDataBytesLeaveNothingAfterTheArrow) {
    EXPECT_EQ(lineFor({0x05, 0x10}, {}), "-> 05 10 <- ");
}

TEST(ExchangeLog, EmptyRequestPutsArrowsSideBySide) {
    // Each arrow brings its own blank, so with no items between them there is one blank and not
    // two.
    EXPECT_EQ(lineFor({}, {}, "DSC"), "-> <- DSC ");
}

TEST(ExchangeLog, NonPositiveLengthsWriteNoItems) {
    FakeDevice device;
    const unsigned char bytes[] = {0x05, 0x10};
    {
        // A negative length must count as nothing to write; taken as an unsigned size it would run
        // far past the two bytes.
        BaseRS485::RS485log log(bytes, -1, &device);
        log.log(bytes, -2);
    }
    EXPECT_EQ(device.logstr, "-> <- ");
}

TEST(ExchangeLog, SecondExchangeReplacesTheLine) {
    FakeDevice device;
    const unsigned char first[] = {0x05, 0x10};
    const unsigned char second[] = {0x0a, 0x21, 0x7f};
    {
        // Each exchange has a block of its own, so the first line is stored before the second log
        // begins.
        BaseRS485::RS485log log(first, 2, &device);
        log.log("ACK");
    }
    {
        BaseRS485::RS485log log(second, 3, &device);
        log.log("DSC");
    }
    EXPECT_EQ(device.logstr, "-> 0a 21 7f <- DSC ");
}

TEST(ExchangeLog, ErrorLeavesRequestAndArrow) {
    FakeDevice device;
    const unsigned char request[] = {0x05, 0x10};
    try {
        BaseRS485::RS485log log(request, 2, &device);
        // Leaves before any reply is logged. Unwinding destroys the log object, which still stores
        // the request and the arrow before the handler is entered.
        throw std::runtime_error("write failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(device.logstr, "-> 05 10 <- ");
}

TEST(ExchangeLog, SetLogstrReplacesTheLine) {
    FakeDevice device;
    device.logstr = "-> 05 10 <- ACK ";
    // Works on the device alone, with no log object needed.
    BaseRS485::RS485log::set_logstr(&device, "text");
    EXPECT_EQ(device.logstr, "text");
}
