// The ids that Home Assistant knows the gateway's devices and entities by,
// and the check that no two of them meet: its ids keep only letters,
// digits, '_' and '-', so names that differ in '.' against '_' can meet.
#pragma once

#include <toml++/toml.h>

#include <string>

#include "gateway_config.hpp"

std::string homeAssistantDeviceId(const GatewayConfig& config, const BusConfig& bus,
                                  const DeviceConfig& device);
// A point's or command's id: its device's id and its name.
std::string homeAssistantEntityId(const std::string& deviceId, const std::string& name);
// What every id of this gateway begins with.
std::string homeAssistantIdStart(const GatewayConfig& config);

// Refuses, as file:line:column at the second one's name, two devices or
// two points or commands that would get one id. `document` is the file
// that `config` was read from.
void checkHomeAssistantIds(const toml::table& document, const std::string& file,
                           const GatewayConfig& config);
