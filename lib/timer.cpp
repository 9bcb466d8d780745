// The alarm timer: arming, the signal handler and disarming.
#include "timer.hpp"

#include <cmath>
#include <csignal>
#include <cstdint>

#include "base_rs485.hpp"

std::atomic<bool> RSTimer::expired{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");

void RSTimer::catch_alarm(int) {
    expired = true;
}

RSTimer::RSTimer(double seconds) : previousValue(), value() {
    value.it_interval.tv_sec = 0;
    value.it_interval.tv_usec = 0;
    expired = false;
    // Negative, non-finite or over-wide times have no unsigned 32-bit form.
    if (!(seconds >= 0 && seconds < 4294967296.0))
        throw BaseRS485::ErrFatal("RS timer wasn't set");
    double whole = std::floor(seconds);
    value.it_value.tv_sec = static_cast<uint32_t>(whole);
    value.it_value.tv_usec = static_cast<uint32_t>(std::rint((seconds - whole) * 1000000.0));
    // The handler goes in first: SIGALRM's default action ends the process.
    if (std::signal(SIGALRM, catch_alarm) == SIG_ERR)
        throw BaseRS485::ErrFatal("Handler wasn't set");
    if (setitimer(ITIMER_REAL, &value, &previousValue) < 0)
        throw BaseRS485::ErrFatal("RS timer wasn't set");
}

RSTimer::~RSTimer() {
    value = itimerval();
    expired = false;
    setitimer(ITIMER_REAL, &value, nullptr);
}
