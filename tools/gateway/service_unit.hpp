// The systemd unit of the gateway, for the program where it is installed.
#pragma once

#include <string>

// tarvex-gateway.service with `program` run on `config` in place of the
// Debian package's /usr/bin/tarvex-gateway and /etc/tarvex/gateway.toml.
std::string serviceUnit(const std::string& program, const std::string& config);

// This program's own absolute path, or "" when the system does not say.
std::string ownProgramPath();
