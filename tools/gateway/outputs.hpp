// Where readings, device states and command results go: JSON Lines, MQTT,
// the status page.
// Called from every bus thread, so implementations are thread-safe.
#pragma once

#include <string>

#include "gateway_config.hpp"
#include "reading.hpp"

class Outputs {
public:
    virtual ~Outputs() = default;
    virtual void reading(const Reading& reading) = 0;
    virtual void availability(const BusConfig& bus, const DeviceConfig& device, bool online) = 0;
    virtual void commandResult(const BusConfig& bus, const DeviceConfig& device,
                               const CommandConfig& command, const std::string& result) = 0;
    // The bus's port opened, or failed to open or in use, and why.
    virtual void portState(const BusConfig&, bool /*open*/, const std::string& /*why*/) {}
};
