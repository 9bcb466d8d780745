// The systemd unit of the gateway, for the program where it is installed.
#pragma once

#include <stdexcept>
#include <string>

// A unit that could not work for the paths given: why, and the fix.
class UnitRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// tarvex-gateway.service with `program` run on `config` in place of the
// Debian package's /usr/bin/tarvex-gateway and /etc/tarvex/gateway.toml,
// each written as one word of systemd's command line. A path in a home
// directory relaxes ProtectHome to read-only, saying so in the unit; one
// the service cannot see (in /tmp) or reach (a directory closed to other
// users), or with a control character, is refused.
std::string serviceUnit(const std::string& program, const std::string& config);

// `path` as one word of an Exec line, as systemd.service(5) reads it: as it
// is when plain, else in double quotes with '\' and '"' escaped; '%' is
// doubled (specifiers are expanded inside quotes too) and, in an argument,
// so is '$' (the program's path is not searched for variables).
std::string systemdWord(const std::string& path, bool isProgram);

// This program's own absolute path, or "" when the system does not say.
std::string ownProgramPath();
