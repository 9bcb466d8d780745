// Home Assistant MQTT discovery messages.
#include "home_assistant.hpp"

#include <nlohmann/json.hpp>

namespace {
// Discovery ids allow letters, digits, '_' and '-'.
std::string idPart(const std::string& name) {
    std::string id = name;
    for (char& c : id)
        if (c == '.')
            c = '_';
    return id;
}

nlohmann::ordered_json common(const GatewayConfig& config, const MqttTopics& topics,
                              const BusConfig& bus, const DeviceConfig& device,
                              const std::string& name, const std::string& id) {
    nlohmann::ordered_json entity;
    entity["name"] = name;
    entity["unique_id"] = id;
    entity["availability"] = {{{"topic", topics.status()}},
                              {{"topic", topics.availability(bus, device)}}};
    entity["availability_mode"] = "all";
    entity["device"] = {
        {"identifiers",
         {"tarvex_" + idPart(config.name) + "_" + idPart(bus.name) + "_" + idPart(device.name)}},
        {"name", device.name},
        {"model", "address " + std::to_string(device.address) + " on " + bus.name},
        {"manufacturer", "tarvex-gateway " + config.name}};
    return entity;
}
}  // namespace

std::vector<MqttMessage> homeAssistantDiscovery(const GatewayConfig& config,
                                                const MqttTopics& topics) {
    std::vector<MqttMessage> messages;
    const std::string& prefix = config.mqtt->homeAssistantPrefix;
    for (const BusConfig& bus : config.buses)
        for (const DeviceConfig& device : bus.devices) {
            std::string deviceId = "tarvex_" + idPart(config.name) + "_" + idPart(bus.name) + "_" +
                                   idPart(device.name);
            for (const PointConfig& point : device.points) {
                std::string id = deviceId + "_" + idPart(point.name);
                auto entity = common(config, topics, bus, device, point.name, id);
                entity["state_topic"] = topics.point(bus, device, point);
                entity["value_template"] = "{{ value_json.value }}";
                if (!point.unit.empty())
                    entity["unit_of_measurement"] = point.unit;
                if (point.kind != PointKind::data)
                    entity["state_class"] = "measurement";
                messages.push_back({prefix + "/sensor/" + id + "/config", entity.dump(), true});
            }
            for (const CommandConfig& command : device.commands) {
                std::string id = deviceId + "_" + idPart(command.name);
                auto entity = common(config, topics, bus, device, command.name, id);
                entity["command_topic"] = topics.set(bus, device, command);
                std::string component;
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
                    entity["command_template"] = "{{ value | int }}";
                    break;
                case CommandKind::data:
                    component = "text";
                    entity["pattern"] = "^([0-9a-fA-F]{2} ?)*$";
                    entity["max"] = 255;
                    break;
                }
                messages.push_back(
                    {prefix + "/" + component + "/" + id + "/config", entity.dump(), true});
            }
        }
    return messages;
}
