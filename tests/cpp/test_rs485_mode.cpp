// The kernel RS-485 mode: the record the kernel reads, and a pty, whose
// driver has no such mode, as the "not supported" result it must be.
#include <gtest/gtest.h>

#include "pty_fixture.hpp"
#include "rs485_mode.hpp"

TEST(RS485Mode, NamedFieldsMakeTheKernelFlags) {
    RS485Mode mode;
    mode.enabled = true;
    mode.rtsOnSend = true;
    mode.rxDuringTx = true;
    mode.terminateBus = true;
    mode.delayBeforeSendMs = 3;
    mode.delayAfterSendMs = 7;
    serial_rs485 kernel = toKernel(mode);
    // ENABLED 0x01, RTS_ON_SEND 0x02, RX_DURING_TX 0x10, TERMINATE_BUS 0x20.
    EXPECT_EQ(kernel.flags, 0x33u);
    EXPECT_EQ(kernel.delay_rts_before_send, 3u);
    EXPECT_EQ(kernel.delay_rts_after_send, 7u);
    EXPECT_EQ(fromKernel(kernel), mode);
}

TEST(RS485Mode, UnnamedKernelBitsAreDropped) {
    serial_rs485 kernel{};
    // ENABLED, RTS_AFTER_SEND and the addressing bit 0x40.
    kernel.flags = 0x45;
    RS485Mode mode = fromKernel(kernel);
    EXPECT_TRUE(mode.enabled);
    EXPECT_FALSE(mode.rtsOnSend);
    EXPECT_TRUE(mode.rtsAfterSend);
    EXPECT_EQ(toKernel(mode).flags, 0x05u);
}

TEST_F(PtyTest, PseudoTerminalHasNoRS485Mode) {
    EXPECT_EQ(readRS485Mode(slave).access, RS485Access::Unsupported);
    EXPECT_EQ(probeRS485Mode(slave).access, RS485Access::Unsupported);
    RS485Mode on;
    on.enabled = true;
    on.rtsOnSend = true;
    RS485ModeResult applied = applyRS485Mode(slave, on);
    EXPECT_EQ(applied.access, RS485Access::Unsupported);
    EXPECT_EQ(applied.mode, RS485Mode{});
}

TEST(RS485Mode, ClosedDescriptorIsAnError) {
    EXPECT_THROW(readRS485Mode(-1), BaseRS485::ErrFatal);
}
