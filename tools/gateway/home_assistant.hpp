// Home Assistant MQTT discovery: one sensor per point, one button (simple)
// or number (byte, word) or text (data) per command, grouped by device.
#pragma once

#include <string>
#include <vector>

#include "gateway_config.hpp"
#include "mqtt_link.hpp"
#include "mqtt_topics.hpp"

std::vector<MqttMessage> homeAssistantDiscovery(const GatewayConfig& config,
                                                const MqttTopics& topics);

// The name of the gateway that wrote a discovery config, as its device's
// manufacturer says; "" when it is none of a gateway's.
std::string homeAssistantWriter(const std::string& config);
