// Tells systemd how the service is doing (Type=notify): ready, alive,
// stopping. Does nothing when not started by systemd.
#pragma once

#include <chrono>

namespace ServiceManager {
void ready();
void alive();
void stopping();
// How often alive() is wanted, or zero when no watchdog is set.
std::chrono::microseconds watchdogInterval();
}  // namespace ServiceManager
