// The pseudo-terminal fixture and the descriptor and settings helpers.
#include "pty_fixture.hpp"

#include <dirent.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tty_device.hpp"

// Gives each test a pseudo-terminal pair: the library opens the slave by its path while the test
// reads and writes on the master. SetUp must run first, since the open helpers, settings() and
// waitForInput() rely on the descriptors and path it stores. OpenedPtyTest adds a device object
// that is opened after the terminal and destroyed before it.
std::set<int> openDescriptors() {
    std::set<int> numbers;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return numbers;
    // The directory stream holds a descriptor that /proc/self/fd lists as well. It is left out
    // because it is gone once this function returns.
    int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        int number = std::atoi(entry->d_name);
        if (number != own)
            numbers.insert(number);
    }
    closedir(dir);
    return numbers;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

void PtyTest::SetUp() {
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
    slavePath = name;
}

void PtyTest::TearDown() {
    // closeMaster leaves -1 here, so a master it has closed is not closed a second time.
    if (master >= 0)
        close(master);
    close(slave);
}

termios PtyTest::settings() const {
    termios current{};
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return one.
    EXPECT_EQ(tcgetattr(slave, &current), 0) << std::strerror(errno);
    return current;
}

std::unique_ptr<BaseRS485> PtyTest::openDevice(int kbitPerSecond) const {
    return std::unique_ptr<BaseRS485>(RS485ImplFactory(slavePath, kbitPerSecond).create());
}

std::unique_ptr<BaseRS485> PtyTest::openWith(const OpenOptions& options) const {
    return openRS485(slavePath, 115, options);
}

void PtyTest::writeMaster(const Bytes& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void PtyTest::waitForInput(size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int queued = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // FIONREAD counts the queued bytes without taking them, so they are still there for the
        // library to read.
        ASSERT_EQ(ioctl(slave, FIONREAD, &queued), 0) << std::strerror(errno);
        if (static_cast<size_t>(queued) >= count)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "only " << queued << " of " << count << " bytes reached the terminal";
}

void PtyTest::letOpeningWindowPass() {
    std::this_thread::sleep_for(std::chrono::milliseconds(replyWindowMs + 2));
}

void PtyTest::closeMaster() {
    close(master);
    master = -1;
}

void OpenedPtyTest::SetUp() {
    PtyTest::SetUp();
    device = openDevice();
}

void OpenedPtyTest::TearDown() {
    // The device goes first, while the terminal it was opened on still exists.
    device.reset();
    PtyTest::TearDown();
}
