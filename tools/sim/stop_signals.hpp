// SIGTERM, SIGINT and SIGHUP as a request to stop: blocked everywhere except
// while the event loop waits in ppoll, so a stop can never slip in unseen.
#pragma once

#include <signal.h>

// Blocks the three signals and installs their handler; returns the mask to wait with.
sigset_t blockStopSignals();

bool stopRequested();
