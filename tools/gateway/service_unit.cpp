// The systemd unit, from the one unit file the Debian package installs.
#include "service_unit.hpp"

#include <limits.h>
#include <unistd.h>

#include "service_unit_text.hpp"

namespace {
// Fits the packaged systemd unit to another program and configuration by replacing their paths in
// its text, and looks up the path of the running program.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` cannot loop
    // forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
}  // namespace

std::string serviceUnit(const std::string& program, const std::string& config) {
    std::string unit = serviceUnitText;
    replaceAll(unit, "/etc/tarvex/gateway.toml", config);
    replaceAll(unit, "/usr/bin/tarvex-gateway", program);
    return unit;
}

std::string ownProgramPath() {
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}
