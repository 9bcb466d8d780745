// The gateway on MQTT.
#include "mqtt_output.hpp"

#include "home_assistant.hpp"

MqttOutput::MqttOutput(const GatewayConfig& config, Submit submit, Metrics& metrics)
    : config(config),
      mqtt(*config.mqtt),
      topics(mqtt.prefix, config.name),
      submit(std::move(submit)),
      homeAssistantStatus(mqtt.homeAssistantPrefix + "/status") {
    MqttLink::Hooks hooks;
    for (size_t b = 0; b < config.buses.size(); ++b) {
        const BusConfig& bus = config.buses[b];
        for (size_t d = 0; d < bus.devices.size(); ++d) {
            const DeviceConfig& device = bus.devices[d];
            online[topics.availability(bus, device)] = false;
            for (size_t c = 0; c < device.commands.size(); ++c) {
                std::string topic = topics.set(bus, device, device.commands[c]);
                commandTopics[topic] = {b, d, c};
                hooks.subscriptions.push_back(topic);
            }
        }
    }
    if (mqtt.homeAssistant)
        hooks.subscriptions.push_back(homeAssistantStatus);
    hooks.connected = [this] { return onConnected(); };
    hooks.message = [this](const std::string& topic, const std::string& payload, bool retained) {
        onMessage(topic, payload, retained);
    };
    link =
        std::make_unique<MqttLink>(mqtt, config.name, MqttMessage{topics.status(), "offline", true},
                                   std::move(hooks), metrics);
}

void MqttOutput::start() {
    link->start();
}

void MqttOutput::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& [topic, state] : online)
            if (state) {
                state = false;
                link->publishState({topic, "offline", true});
            }
    }
    link->publishState({topics.status(), "offline", true});
    link->stop(std::chrono::seconds(2));
}

std::vector<MqttMessage> MqttOutput::onConnected() {
    std::vector<MqttMessage> first;
    if (mqtt.homeAssistant)
        first = homeAssistantDiscovery(config, topics);
    first.push_back({topics.status(), "online", true});
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [topic, state] : online)
        first.push_back({topic, state ? "online" : "offline", true});
    return first;
}

void MqttOutput::onMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == homeAssistantStatus) {
        // Home Assistant forgets discovered entities when it restarts.
        if (payload == "online")
            for (MqttMessage& message : homeAssistantDiscovery(config, topics))
                link->publishState(std::move(message));
        return;
    }
    auto found = commandTopics.find(topic);
    if (found == commandTopics.end())
        return;
    auto [b, d, c] = found->second;
    const BusConfig& bus = config.buses[b];
    const DeviceConfig& device = bus.devices[d];
    const CommandConfig& command = device.commands[c];
    std::string refusal;
    if (retained) {
        // A command left retained on the broker would run again at every connect.
        refusal = "a retained command is not run; publish commands without retain";
    } else {
        ParsedPayload parsed = parseCommandPayload(command, payload);
        if (!parsed.accepted)
            refusal = parsed.refusal;
        else if (!submit(b, d, c, std::move(parsed.argument)))
            refusal = "too many commands are waiting for the bus";
    }
    if (!refusal.empty())
        link->publish({topics.result(bus, device, command), "refused: " + refusal, false});
}

void MqttOutput::reading(const Reading& reading) {
    link->publish({topics.point(*reading.bus, *reading.device, *reading.point),
                   readingJson(reading), mqtt.retain});
}

void MqttOutput::availability(const BusConfig& bus, const DeviceConfig& device, bool isOnline) {
    std::string topic = topics.availability(bus, device);
    {
        std::lock_guard<std::mutex> guard(lock);
        online[topic] = isOnline;
    }
    link->publishState({topic, isOnline ? "online" : "offline", true});
}

void MqttOutput::commandResult(const BusConfig& bus, const DeviceConfig& device,
                               const CommandConfig& command, const std::string& result) {
    link->publish({topics.result(bus, device, command), result, false});
}
