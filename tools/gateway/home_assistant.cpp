// Home Assistant MQTT discovery messages.
#include "home_assistant.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "home_assistant_ids.hpp"

namespace {
// Home Assistant takes at most this many characters in a text entity.
constexpr long long longestText = 255;
// The device's manufacturer: this, then the gateway's name.
const std::string writerStart = "tarvex-gateway ";

// Builds the fields that sensors and commands share; homeAssistantDiscovery then adds the topics
// and settings of the entity's own kind. It must run before discoveryTopic, which reads unique_id
// back out of the result.
nlohmann::ordered_json common(const GatewayConfig& config, const MqttTopics& topics,
                              const BusConfig& bus, const DeviceConfig& device,
                              const std::string& deviceId, const std::string& name) {
    std::string id = homeAssistantEntityId(deviceId, name);
    nlohmann::ordered_json entity;
    entity["name"] = name;
    entity["unique_id"] = id;
    // Each inner pair of braces makes an object, so this is an array of two topics: one the same
    // for every entity, one for the device. With mode "all" below, an entity counts as available
    // only while both say so.
    entity["availability"] = {{{"topic", topics.status()}},
                              {{"topic", topics.availability(bus, device)}}};
    entity["availability_mode"] = "all";
    // Every point and command of a device carries the same identifier, which is how Home Assistant
    // groups them under one device. homeAssistantWriter later reads the manufacturer, so its form
    // must stay in step with that function.
    entity["device"] = {{"identifiers", {deviceId}},
                        {"name", device.name},
                        {"model", "address " + std::to_string(device.address) + " on " + bus.name},
                        {"manufacturer", writerStart + config.name},
                        {"sw_version", TARVEX_VERSION}};
    return entity;
}

// With prefix "homeassistant", component "sensor" and id "tarvex_plant_bus1_meter_power" this
// gives "homeassistant/sensor/tarvex_plant_bus1_meter_power/config".
std::string discoveryTopic(const std::string& prefix, const std::string& component,
                           const nlohmann::ordered_json& entity) {
    return prefix + "/" + component + "/" + entity["unique_id"].get<std::string>() + "/config";
}
}  // namespace

std::vector<MqttMessage> homeAssistantDiscovery(const GatewayConfig& config,
                                                const MqttTopics& topics) {
    std::vector<MqttMessage> messages;
    // config.mqtt must be set before this is called.
    const std::string& prefix = config.mqtt->homeAssistantPrefix;
    for (const BusConfig& bus : config.buses)
        for (const DeviceConfig& device : bus.devices) {
            std::string deviceId = homeAssistantDeviceId(config, bus, device);
            for (const PointConfig& point : device.points) {
                auto entity = common(config, topics, bus, device, deviceId, point.name);
                entity["state_topic"] = topics.point(bus, device, point);
                // The point's topic must carry a JSON object with the reading under "value".
                entity["value_template"] = "{{ value_json.value }}";
                // Settings left empty are omitted, not sent as empty strings.
                if (!point.unit.empty())
                    entity["unit_of_measurement"] = point.unit;
                if (!point.deviceClass.empty())
                    entity["device_class"] = point.deviceClass;
                if (!point.stateClass.empty())
                    entity["state_class"] = point.stateClass;
                messages.push_back({discoveryTopic(prefix, "sensor", entity), entity.dump(), true});
            }
            for (const CommandConfig& command : device.commands) {
                auto entity = common(config, topics, bus, device, deviceId, command.name);
                entity["command_topic"] = topics.set(bus, device, command);
                std::string component;
                // A new kind needs a case here, or its component stays empty and its topic has no
                // component level.
                switch (command.kind) {
                case CommandKind::simple:
                    component = "button";
                    entity["payload_press"] = "PRESS";
                    break;
                case CommandKind::byte:
                case CommandKind::word:
                    component = "number";
                    entity["min"] = command.min;
                    entity["max"] = command.max;
                    entity["step"] = 1;
                    entity["mode"] = "box";
                    // Home Assistant may hold the number as a float; the filter sends 20 rather
                    // than 20.0.
                    entity["command_template"] = "{{ value | int }}";
                    break;
                case CommandKind::data:
                    component = "text";
                    // The space is optional, so "0102" and "01 02" both match, while an odd digit
                    // out does not.
                    entity["pattern"] = "^([0-9a-fA-F]{2} ?)*$";
                    // Two hex digits a byte, a space between: "01 02 03".
                    entity["min"] = 2 * command.min;
                    // Three bytes with spaces take 3 * 3 - 1 = 8 characters, or 6 without, hence
                    // the smaller factor for the minimum. A maximum of 0 bytes would give -1 and
                    // is raised to 0; 100 bytes would give 299 and is cut to 255.
                    entity["max"] = std::min(longestText, std::max(3 * command.max - 1, 0LL));
                    break;
                }
                messages.push_back(
                    {discoveryTopic(prefix, component, entity), entity.dump(), true});
            }
        }
    return messages;
}

std::string homeAssistantWriter(const std::string& config) {
    // With exceptions off, malformed or empty text yields a discarded value, which fails the
    // object test below.
    nlohmann::json parsed = nlohmann::json::parse(config, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("device") || !parsed["device"].is_object())
        return {};
    const nlohmann::json& manufacturer = parsed["device"].value("manufacturer", nlohmann::json());
    if (!manufacturer.is_string())
        return {};
    std::string text = manufacturer.get<std::string>();
    // "tarvex-gateway plant" gives "plant"; a text shorter than the start simply compares unequal.
    return text.compare(0, writerStart.size(), writerStart) == 0 ? text.substr(writerStart.size())
                                                                 : std::string();
}
