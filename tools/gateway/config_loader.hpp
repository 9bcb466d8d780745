// Reads and checks a configuration file whole, before anything is opened.
#pragma once

#include <string>

#include "gateway_config.hpp"

// Throws ConfigError ("file:line:column: message") for the first fault.
GatewayConfig loadConfig(const std::string& path);

// Line time of one exchange of this point at `kbitPerSecond`, in microseconds,
// without any wait for the device: the least any poll can take.
double exchangeLineTimeUs(const PointConfig& point, int kbitPerSecond, bool localEcho);
