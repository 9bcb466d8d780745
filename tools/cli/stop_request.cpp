// Turns SIGINT and SIGTERM into a flag that a polling loop checks, so the
// loop ends normally and the port's settings are restored on the way out.
#include "stop_request.hpp"

#include <csignal>

namespace {
volatile std::sig_atomic_t stopSignal = 0;

void noteStop(int signal) {
    stopSignal = signal;
}

struct sigaction previousInterrupt;
struct sigaction previousTerminate;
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
}

StopRequest::~StopRequest() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
}

bool StopRequest::requested() const {
    return stopSignal != 0;
}
