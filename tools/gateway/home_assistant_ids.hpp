// The ids that Home Assistant knows the gateway's devices and entities by,
// and the check that no two of them meet: its ids keep only letters,
// digits, '_' and '-', so names that differ in '.' against '_' can meet.
// The gateway's part of an id holds no '_', so ids of two gateways never
// meet: "tarvex_site_a_bus1..." is gateway "site" whatever follows.
#pragma once

#include <toml++/toml.h>

#include <string>

#include "gateway_config.hpp"

std::string homeAssistantDeviceId(const GatewayConfig& config, const BusConfig& bus,
                                  const DeviceConfig& device);
// A point's or command's id: its device's id and its name.
std::string homeAssistantEntityId(const std::string& deviceId, const std::string& name);
// What every id of this gateway begins with, and of no other gateway.
std::string homeAssistantIdStart(const GatewayConfig& config);
// A gateway's name in its ids: letters, digits and single '-' stay; '_',
// '.' and a '-' before one of those three become "--u", "--d" and "--h",
// so the part holds no '_' and no two names give one part.
std::string homeAssistantGatewayPart(const std::string& gatewayName);

// Refuses, as file:line:column at the second one's name, two devices or
// two points or commands that would get one id. `document` is the file
// that `config` was read from.
void checkHomeAssistantIds(const toml::table& document, const std::string& file,
                           const GatewayConfig& config);
