// The one-shot alarm: it fires once after its time, destruction disarms it,
// and times it cannot arm are refused.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <limits>
#include <thread>

#include "base_rs485.hpp"
#include "timer.hpp"

namespace {
using std::chrono::milliseconds;

// Waits for the flag, with a deadline far beyond any time armed here.
bool expiresWithin(milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (RSTimer::expired)
            return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return RSTimer::expired;
}

itimerval armed() {
    itimerval current{};
    getitimer(ITIMER_REAL, &current);
    return current;
}

bool disarmed() {
    itimerval current = armed();
    return current.it_value.tv_sec == 0 && current.it_value.tv_usec == 0;
}
}  // namespace

// Not expired just after arming 50 ms: a thread held back longer sees it expired.
TEST(RSTimerTiming, ExpiresAfterItsTime) {
    RSTimer timer(0.05);
    EXPECT_FALSE(RSTimer::expired);
    EXPECT_TRUE(expiresWithin(milliseconds(2000)));
}

TEST(RSTimer, DestroyedBeforeFiringGivesNoAlarm) {
    { RSTimer timer(0.05); }
    EXPECT_TRUE(disarmed());
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_FALSE(RSTimer::expired);
}

TEST(RSTimer, DestroyedAfterFiringClearsTheFlag) {
    {
        RSTimer timer(0.02);
        ASSERT_TRUE(expiresWithin(milliseconds(2000)));
    }
    EXPECT_FALSE(RSTimer::expired);
}

TEST(RSTimer, ArmsWholeSecondsAndMicrosecondsOnce) {
    auto start = std::chrono::steady_clock::now();
    RSTimer timer(2.0005);
    itimerval current = armed();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(current.it_interval.tv_sec, 0);
    EXPECT_EQ(current.it_interval.tv_usec, 0);
    // What is left, plus the time that passed around the arming, brackets
    // the armed 2 s 500 us (with a microsecond or two of rounding).
    double left = current.it_value.tv_sec + current.it_value.tv_usec / 1e6;
    EXPECT_LE(left, 2.0005);
    EXPECT_GE(left + elapsed.count(), 2.0005 - 2e-6);
}

TEST(RSTimer, SecondTimerRearmsWithItsOwnTime) {
    RSTimer first(10.0);
    RSTimer second(0.02);
    EXPECT_TRUE(expiresWithin(milliseconds(2000)));
}

class ArmsNothing : public ::testing::TestWithParam<double> {};

TEST_P(ArmsNothing, AndNeverExpires) {
    RSTimer timer(GetParam());
    EXPECT_TRUE(disarmed());
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(RSTimer::expired);
}

// Times that round to zero microseconds.
INSTANTIATE_TEST_SUITE_P(ZeroTimes, ArmsNothing, ::testing::Values(0.0, 4e-7));

TEST(RSTimer, SixTenthsOfAMicrosecondRoundsUpAndFires) {
    RSTimer timer(6e-7);
    EXPECT_TRUE(expiresWithin(milliseconds(2000)));
}

class Unarmable : public ::testing::TestWithParam<double> {};

TEST_P(Unarmable, IsRefused) {
    try {
        RSTimer timer(GetParam());
        FAIL() << "armed " << GetParam();
    } catch (const BaseRS485::ErrFatal& error) {
        EXPECT_STREQ(error.what(), "RS timer wasn't set");
    }
    EXPECT_TRUE(disarmed());
}

// 1.9999996 rounds to a full million microseconds.
INSTANTIATE_TEST_SUITE_P(Times, Unarmable,
                         ::testing::Values(1.9999996, -0.5, -1e-9,
                                           std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity()));
