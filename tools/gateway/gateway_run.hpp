// The gateway's two ways of running: for good (until SIGTERM or SIGINT),
// and once through every point.
#pragma once

#include <string>

#include "gateway_config.hpp"

// Expects SIGINT, SIGTERM and SIGHUP (stopSignalSet) blocked in every
// thread, set before any starts, and waits for them itself: the main thread
// alone takes them, between the exchanges of nobody. SIGINT and SIGTERM stop
// the gateway cleanly; SIGHUP reads `path` again and, when it is good,
// restarts the buses and outputs on it, keeping what MQTT has not yet
// delivered; a faulty file is logged and the gateway goes on as it was.
int runGateway(GatewayConfig config, const std::string& path);

// Polls every point once and prints the readings as JSON Lines, in the
// order of the configuration; the exit code tells whether all answered.
int runOnce(const GatewayConfig& config);
