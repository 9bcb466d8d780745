// The gateway's two ways of running: for good (until SIGTERM or SIGINT),
// and once through every point.
#pragma once

#include <signal.h>

#include "gateway_config.hpp"

// SIGINT, SIGTERM and SIGHUP: each stops the gateway cleanly. Blocked in
// every thread (set before any starts), they are taken by the main thread
// alone, between the exchanges of nobody.
sigset_t gatewayStopSignals();

// Expects the stop signals blocked in every thread; waits for them itself.
int runGateway(const GatewayConfig& config);

// Polls every point once and prints the readings as JSON Lines, in the
// order of the configuration; the exit code tells whether all answered.
int runOnce(const GatewayConfig& config);
