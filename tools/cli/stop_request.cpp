// Turns SIGINT and SIGTERM into a flag that a polling loop checks, so the
// loop ends normally and the port's settings are restored on the way out.
// SIGPIPE is ignored meanwhile, so a closed pipe ends the loop the same way.
#include "stop_request.hpp"

#include <csignal>

namespace {
volatile std::sig_atomic_t stopSignal = 0;

void noteStop(int signal) {
    stopSignal = signal;
}

struct sigaction previousInterrupt;
struct sigaction previousTerminate;
struct sigaction previousPipe;
}  // namespace

StopRequest::StopRequest() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the signal should cut a sleep short.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

StopRequest::~StopRequest() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool StopRequest::requested() const {
    return stopSignal != 0;
}

void throwIfStopRequested() {
    if (stopSignal != 0)
        throw Interrupted{};
}
