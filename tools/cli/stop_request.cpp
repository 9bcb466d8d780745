// Stopping a command that a stop signal cut short.
#include "stop_request.hpp"

#include <csignal>

#include "exit_codes.hpp"
#include "stop_signals.hpp"

void throwIfStopRequested() {
    if (stopRequested())
        throw Interrupted{};
}

int interruptedExitCode() {
    return caughtStopSignal() == SIGHUP ? ExitCode::hangup : ExitCode::interrupted;
}
