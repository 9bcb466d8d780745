// Reads and checks a configuration file whole, before anything is opened.
#pragma once

#include <string>

#include "gateway_config.hpp"

// Throws ConfigError ("file:line:column: message") for the first fault.
GatewayConfig loadConfig(const std::string& path);
