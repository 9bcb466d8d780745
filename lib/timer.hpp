/// @file
/// A one-shot alarm on the process's real-time interval timer; the SIGALRM
/// handler only raises a flag for waiting code to poll.
#pragma once

#include <sys/time.h>

#include <atomic>

#include "export.hpp"

/// Arms SIGALRM to raise expired after a time, and disarms it when
/// destroyed. The process has one such timer, so one RSTimer at a time.
class TARVEX_API RSTimer {
public:
    /// Clears expired, installs catch_alarm for SIGALRM and arms the timer.
    /// @throws BaseRS485::ErrFatal "RS timer wasn't set" for a time that is
    ///         negative, not finite or 2^32 s or more, or when setitimer
    ///         fails; "Handler wasn't set" when the handler cannot be installed.
    explicit RSTimer(double seconds);
    /// Disarms the timer and clears expired; the handler stays.
    ~RSTimer();
    RSTimer(const RSTimer&) = delete;
    RSTimer& operator=(const RSTimer&) = delete;

    /// The SIGALRM handler: sets expired.
    static void catch_alarm(int);
    /// True once the alarm has gone off. Lock-free, so the handler may store
    /// to it and every read loads it.
    static std::atomic<bool> expired;

private:
    itimerval previousValue;
    itimerval value;
};
