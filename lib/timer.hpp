// A one-shot alarm on the process's real-time interval timer; the SIGALRM
// handler only raises a flag for waiting code to poll.
#pragma once

#include <sys/time.h>

#include <atomic>

#include "export.hpp"

class TARVEX_API RSTimer {
public:
    explicit RSTimer(double seconds);
    ~RSTimer();
    RSTimer(const RSTimer&) = delete;
    RSTimer& operator=(const RSTimer&) = delete;

    static void catch_alarm(int);
    // Lock-free, so the handler may store to it and every read loads it.
    static std::atomic<bool> expired;

private:
    itimerval previousValue;
    itimerval value;
};
