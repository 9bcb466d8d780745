// Opening the terminal: the speed rule, raw mode, what is left untouched,
// the restore on destruction and the refusals, on a real pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "pty_fixture.hpp"
#include "tty_device.hpp"

// Opens terminals and other files through the library and compares what the system reports before,
// during and after the object's life. Fixture tests watch the pseudo-terminal through their own
// descriptor, which sees the library's changes because settings belong to the terminal, not to a
// descriptor. Where a refusal could leave a descriptor behind, the set of open ones is taken first
// and compared afterwards. A test that inspects the opened state has to keep the returned object
// in a variable, since its destruction puts the old settings back.
struct SpeedCase {
    int kbitPerSecond;
    speed_t speed;
};

class AcceptedSpeed : public PtyTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(AcceptedSpeed, SetsBothDirectionsWhileTheObjectLives) {
    auto device = openDevice(GetParam().kbitPerSecond);
    termios now = settings();
    EXPECT_EQ(cfgetospeed(&now), GetParam().speed);
    EXPECT_EQ(cfgetispeed(&now), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(
    BandEdgesAndNominalValues, AcceptedSpeed,
    ::testing::Values(SpeedCase{58, B115200}, SpeedCase{115, B115200}, SpeedCase{172, B115200},
                      SpeedCase{173, B230400}, SpeedCase{230, B230400}, SpeedCase{288, B230400},
                      SpeedCase{404, B460800}, SpeedCase{460, B460800}, SpeedCase{518, B460800},
                      SpeedCase{864, B921600}, SpeedCase{921, B921600}, SpeedCase{979, B921600}),
    [](const auto& info) { return "Kbit" + std::to_string(info.param.kbitPerSecond); });

class RefusedSpeed : public PtyTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedSpeed, ThrowsAndLeavesTerminalUntouchedAndClosed) {
    termios before = settings();
    std::set<int> openBefore = openDescriptors();
    try {
        openDevice(GetParam());
        FAIL() << "speed accepted";
    } catch (const BaseRS485::ErrFatal& error) {
        EXPECT_STREQ(error.what(), "Unsupported exchange rate");
    }
    EXPECT_TRUE(sameSettings(settings(), before));
    EXPECT_EQ(openDescriptors(), openBefore);
}

// 289 and 403 are the two ends of the gap between the 230400 and 460800 bands. The int limits
// would expose a band check whose arithmetic overflows.
INSTANTIATE_TEST_SUITE_P(BandGapsAndOutside, RefusedSpeed,
                         ::testing::Values(57, 289, 403, 519, 863, 980, 0, -1,
                                           std::numeric_limits<int>::max(),
                                           std::numeric_limits<int>::min()),
                         [](const auto& info) {
                             // Widened before negating, because the negative of the smallest int
                             // does not fit in an int. The sign becomes a word since test names
                             // may not contain a minus.
                             long long value = info.param;
                             return (value < 0 ? "Minus" : "Kbit") +
                                    std::to_string(value < 0 ? -value : value);
                         });

using OpenedTerminal = PtyTest;

TEST_F(OpenedTerminal, IsRawEightBitsWithReceiverOnAndReadsReturningAtOnce) {
    auto device = openDevice();
    termios now = settings();
    EXPECT_EQ(now.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON), 0u);
    EXPECT_EQ(now.c_oflag & OPOST, 0u);
    EXPECT_EQ(now.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    // CSIZE covers several bits, so comparing the masked value with CS8 proves the size and, with
    // PARENB in the mask, that parity is off.
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(now.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // With both VMIN and VTIME at zero a read returns at once, giving zero bytes when nothing is
    // queued.
    EXPECT_EQ(now.c_cc[VMIN], 0);
    EXPECT_EQ(now.c_cc[VTIME], 0);
}

TEST_F(OpenedTerminal, KeepsStopBitsFlowControlAndHangupSetting) {
    termios chosen = settings();
    chosen.c_cflag |= CSTOPB | CRTSCTS | HUPCL;
    chosen.c_iflag |= IXOFF;
    // Set before the library opens the port, so the flags checked below can only be there because
    // the open carried them over.
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &chosen), 0);
    auto device = openDevice();
    termios now = settings();
    EXPECT_EQ(now.c_cflag & (CSTOPB | CRTSCTS | HUPCL),
              static_cast<tcflag_t>(CSTOPB | CRTSCTS | HUPCL));
    EXPECT_EQ(now.c_iflag & IXOFF, static_cast<tcflag_t>(IXOFF));
}

TEST_F(OpenedTerminal, DestructionRestoresSettingsExactlyAndClosesDevice) {
    termios before = settings();
    std::set<int> openBefore = openDescriptors();
    auto device = openDevice(921);
    // Without a visible change here, the comparison after the reset would pass even if nothing
    // were restored.
    ASSERT_FALSE(sameSettings(settings(), before));
    device.reset();
    EXPECT_TRUE(sameSettings(settings(), before));
    EXPECT_EQ(openDescriptors(), openBefore);
}

TEST_F(OpenedTerminal, NamesItsProtocol) {
    EXPECT_EQ(openDevice()->protocol(), "SLIP/TTY");
}

TEST(DeviceFile, MissingPathGivesSystemMessage) {
    try {
        RS485ImplFactory("/nonexistent/tarvex-device", 115).create();
        FAIL() << "opened a missing file";
    } catch (const BaseRS485::ErrFatal& error) {
        EXPECT_STREQ(error.what(), std::strerror(ENOENT));
    }
}

class NotATerminal : public ::testing::TestWithParam<std::string> {};

TEST_P(NotATerminal, IsRefusedAsPlainRuntimeErrorAndClosed) {
    std::string path = GetParam();
    if (path.empty()) {
        // A writable array, because mkstemp puts the real name in place of the X characters.
        char name[] = "/tmp/tarvex-regular-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    std::set<int> openBefore = openDescriptors();
    try {
        RS485ImplFactory(path, 115).create();
        ADD_FAILURE() << "accepted " << path;
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Device file is neither tty nor legacy rs485 device");
        // ErrFatal is what a bad speed or a missing path gives; the cast shows that this refusal
        // is not one.
        EXPECT_EQ(dynamic_cast<const BaseRS485::ErrFatal*>(&error), nullptr);
    }
    EXPECT_EQ(openDescriptors(), openBefore);
    // The two differ only when a temporary file was made, so /dev/null is never unlinked.
    if (path != GetParam())
        unlink(path.c_str());
}

// An empty parameter stands for a fresh regular file.
INSTANTIATE_TEST_SUITE_P(Files, NotATerminal, ::testing::Values("", "/dev/null"),
                         [](const auto& info) {
                             return info.param.empty() ? "RegularFile" : "DevNull";
                         });

TEST_F(OpenedTerminal, PathWithNulIsRefusedRatherThanCutShort) {
    std::set<int> openBefore = openDescriptors();
    // As a C string this path ends at the NUL and names the valid terminal, so an unchecked open
    // would succeed. The count constructor is needed because appending the literal "\0" would add
    // nothing.
    std::string path = slavePath + std::string(1, '\0') + "junk";
    EXPECT_THROW(RS485ImplFactory(path, 115).create(), std::invalid_argument);
    EXPECT_EQ(openDescriptors(), openBefore);
}

TEST_F(OpenedTerminal, IsTtyTellsTerminalsFromOtherFiles) {
    EXPECT_TRUE(RS485ImplFactory::is_tty(slave));
    int null = open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(RS485ImplFactory::is_tty(null));
    close(null);
    EXPECT_FALSE(RS485ImplFactory::is_tty(-1));
}

TEST_F(OpenedTerminal, NeverBecomesTheControllingTerminal) {
    // A session leader without a controlling terminal would acquire the
    // first terminal it opens, unless the open says otherwise.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A freshly forked child leads no process group, so setsid succeeds and leaves it a
        // session leader without a controlling terminal.
        setsid();
        int status = 2;
        try {
            auto device = openDevice();
            // Opening /dev/tty works only for a process that has a controlling terminal, so
            // failure is the good outcome here.
            status = open("/dev/tty", O_RDWR) < 0 ? 0 : 1;
        } catch (...) {
        }
        // Leaves without returning into the test framework, which would otherwise run the
        // remaining tests a second time in the child.
        _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it became the controlling terminal, 2: it failed";
}
