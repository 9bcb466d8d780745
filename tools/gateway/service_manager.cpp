// Tells systemd how the service is doing, through libsystemd's sd_notify.
#include "service_manager.hpp"

#include <systemd/sd-daemon.h>

namespace ServiceManager {
void ready() {
    sd_notify(0, "READY=1\nSTATUS=polling");
}

void alive() {
    sd_notify(0, "WATCHDOG=1");
}

void stopping() {
    sd_notify(0, "STOPPING=1");
}

std::chrono::microseconds watchdogInterval() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}
}  // namespace ServiceManager
