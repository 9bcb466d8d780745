// The ASYNC_LOW_LATENCY flag of a serial port, read with TIOCGSERIAL.
#pragma once

#include <optional>
#include <string>

struct LowLatencyFlag {
    std::optional<bool> set;  // empty when the port could not tell
    std::string problem;      // why it could not, such as "not a serial port"
};

LowLatencyFlag readLowLatencyFlag(const std::string& path);
