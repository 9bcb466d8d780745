// The handler only raises a flag for the event loop.
#include "stop_signals.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {
volatile sig_atomic_t stopFlag = 0;

void onStop(int) {
    stopFlag = 1;
}
}  // namespace

sigset_t blockStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // A closed terminal is a stop too, so the link goes with the device.
    sigaddset(&stops, SIGHUP);
    sigset_t previous;
    if (sigprocmask(SIG_BLOCK, &stops, &previous) < 0)
        throw std::runtime_error(std::string("cannot block signals: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) < 0 || sigaction(SIGINT, &action, nullptr) < 0 ||
        sigaction(SIGHUP, &action, nullptr) < 0)
        throw std::runtime_error(std::string("cannot catch signals: ") + std::strerror(errno));
    sigdelset(&previous, SIGTERM);
    sigdelset(&previous, SIGINT);
    sigdelset(&previous, SIGHUP);
    return previous;
}

bool stopRequested() {
    return stopFlag != 0;
}
