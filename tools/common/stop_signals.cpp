// SIGINT, SIGTERM and SIGHUP as a request to stop; the handler only notes it.
#include "stop_signals.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Zero means no stop yet. This type is one a signal handler may write while the program reads it,
// and nothing here sets it back to zero.
volatile sig_atomic_t firstStop = 0;

void noteStop(int signal) {
    // The first signal stays: SIGTERM after SIGHUP still leaves SIGHUP, which callers can turn
    // into an exit code.
    if (firstStop == 0)
        firstStop = signal;
}

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : stopSignals)
        if (sigaction(signal, &action, nullptr) < 0)
            fail("cannot catch signals");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) < 0)
        fail("cannot ignore SIGPIPE");
}

sigset_t stopSignalSet() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : stopSignals)
        sigaddset(&stops, signal);
    return stops;
}

sigset_t blockStopSignals() {
    sigset_t stops = stopSignalSet();
    sigset_t previous;
    if (sigprocmask(SIG_BLOCK, &stops, &previous) < 0)
        fail("cannot block signals");
    // Blocking comes first, so a signal arriving before the handler is installed stays pending
    // instead of ending the program.
    catchStopSignals();
    // The three are taken out even if they were already blocked on entry; otherwise a wait with
    // this mask could not be cut short by them.
    for (int signal : stopSignals)
        sigdelset(&previous, signal);
    return previous;
}

bool stopRequested() {
    return firstStop != 0;
}

int caughtStopSignal() {
    return firstStop;
}
