// The gateway's two ways of running: for good (until SIGTERM or SIGINT),
// and once through every point.
#pragma once

#include "gateway_config.hpp"

// Expects SIGINT and SIGTERM blocked in every thread; waits for them itself.
int runGateway(const GatewayConfig& config);

// Polls every point once and prints the readings as JSON Lines, in the
// order of the configuration; the exit code tells whether all answered.
int runOnce(const GatewayConfig& config);
