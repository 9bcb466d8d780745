// SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed terminal or a dropped
// SSH session) as a request to stop: the handler only notes which came, and
// the program ends through its destructors, with what it holds restored.
#pragma once

#include <signal.h>

// Installs the handler without SA_RESTART, so a stop also cuts a blocking
// call short (it fails with EINTR), and ignores SIGPIPE, so a reader that
// went away shows as a failed write.
void catchStopSignals();

// The three signals as a set, for a program that blocks them and waits for
// them itself.
sigset_t stopSignalSet();

// For an event loop that waits in ppoll: blocks the three signals and
// catches them; returns the mask to wait with, so a stop can never slip in
// between a check and the wait.
sigset_t blockStopSignals();

bool stopRequested();

// The stop signal that came first, or 0.
int caughtStopSignal();
