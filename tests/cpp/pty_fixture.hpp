// A pseudo-terminal per test: the library opens the slave by its path, the
// test plays the device on the master.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base_rs485.hpp"
#include "open_options.hpp"

using Bytes = std::vector<unsigned char>;

// The descriptor numbers open in this process, to show what a call left open.
std::set<int> openDescriptors();

// Field by field, since the record has padding that memcmp would compare.
bool sameSettings(const termios& a, const termios& b);

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The slave's current settings, as the library left them.
    termios settings() const;
    // Opens the slave through the library's factory.
    std::unique_ptr<BaseRS485> openDevice(int kbitPerSecond = 115) const;
    // Opens the slave at 115 kbit/s with openRS485 and `options`.
    std::unique_ptr<BaseRS485> openWith(const OpenOptions& options) const;
    void writeMaster(const Bytes& bytes) const;
    // Waits until the slave holds `count` unread bytes, so a test knows what
    // the library's next read will find.
    void waitForInput(size_t count) const;
    // A new object waits a reply window from its open before its first
    // request; tests whose signals must land in the reply's wait let that
    // pass first.
    static void letOpeningWindowPass();
    // For tests in which the device hangs up.
    void closeMaster();

    int master = -1;
    // Kept open by the fixture so the terminal outlives the library's
    // descriptor and its settings can be read at any time.
    int slave = -1;
    std::string slavePath;
};

// A pty with the library's device object already open on its slave.
class OpenedPtyTest : public PtyTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<BaseRS485> device;
};
