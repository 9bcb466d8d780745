// The gateway's two ways of running: for good (until SIGTERM or SIGINT),
// and once through every point.
#pragma once

#include "gateway_config.hpp"

// Expects the stop signals (SIGINT, SIGTERM, SIGHUP; stopSignalSet) blocked
// in every thread, set before any starts, and waits for them itself: the
// main thread alone takes them, between the exchanges of nobody, and each
// stops the gateway cleanly.
int runGateway(const GatewayConfig& config);

// Polls every point once and prints the readings as JSON Lines, in the
// order of the configuration; the exit code tells whether all answered.
int runOnce(const GatewayConfig& config);
