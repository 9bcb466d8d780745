// The gateway on MQTT: readings, device availability and the gateway's
// status out; configured commands in, their outcomes out.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "command_payload.hpp"
#include "metrics.hpp"
#include "mqtt_link.hpp"
#include "mqtt_topics.hpp"
#include "outputs.hpp"

class MqttOutput : public Outputs {
public:
    // Hands a checked command to its bus; false when the bus has too many waiting.
    using Submit = std::function<bool(size_t bus, size_t device, size_t command, CommandArgument)>;

    // With `kept`, the connection of the output this one follows at a
    // reload (the same broker, name and settings): it is handed to this
    // output's hooks instead of a new one being made.
    MqttOutput(const GatewayConfig& config, Submit submit, Metrics& metrics,
               std::unique_ptr<MqttLink> kept = nullptr);

    void start();
    // Reports every device and the gateway offline, then disconnects.
    void stop();
    // For a reload: disconnects, saying the gateway offline only when
    // `statusOffline` (its status topic or broker changes; the buses have
    // reported their devices offline), and gives up the readings and results
    // not yet delivered, for the next output to send.
    MqttLink::Leftover handOver(bool statusOffline);
    // Called before start().
    void takeOver(MqttLink::Leftover leftover);
    // For a reload that keeps the connection: messages that arrive from now
    // on wait for the next output, but for commands that `next` no longer
    // has, answered "not sent" here (the next output would not know them);
    // then the connection is given up to the next output, still running.
    void holdMessages(const GatewayConfig& next);
    std::unique_ptr<MqttLink> releaseLink();
    // From now on a command that arrives is answered "not sent: `why`" and
    // counted, instead of being handed to a bus that is going away; once
    // this returns, no bus is handed another.
    void refuseCommands(const std::string& why);

    void reading(const Reading& reading) override;
    void availability(const BusConfig& bus, const DeviceConfig& device, bool online) override;
    void commandResult(const BusConfig& bus, const DeviceConfig& device,
                       const CommandConfig& command, const std::string& result) override;

private:
    std::vector<MqttMessage> onConnected();
    // Home Assistant's discovery and the list of its topics.
    std::vector<MqttMessage> discoverySet();
    void onMessage(const std::string& topic, const std::string& payload, bool retained);
    // Subscribes to the discovery configs of the last list that this
    // gateway no longer has, to delete each one that it wrote.
    void deleteRemoved(const std::string& lastList);
    // A stale config as the broker keeps it: emptied when this gateway
    // wrote it, else left to the gateway that did.
    void onStaleConfig(const std::string& topic, const std::string& payload);
    // Another gateway's list of discovery topics: one of ours in it is an
    // id that two gateways publish.
    void onOtherList(const std::string& topic, const std::string& payload);
    bool isDiscoveryConfigTopic(const std::string& topic) const;

    const GatewayConfig& config;
    const MqttConfig& mqtt;
    MqttTopics topics;
    Submit submit;
    Metrics& metrics;
    std::string homeAssistantStatus;
    std::set<std::string> discoveryTopics;
    // Used by the link's thread alone, which delivers every message.
    std::set<std::string> staleTopics;
    std::set<std::string> reportedLists;
    // Which command a set topic names: bus, device, command.
    std::map<std::string, std::tuple<size_t, size_t, size_t>> commandTopics;

    // Taken around handing a command to its bus, so that refuseCommands()
    // waits for one being handed over.
    std::mutex intakeLock;
    std::string intakeClosed;

    std::mutex lock;
    std::map<std::string, bool> online;  // availability topic -> state
    std::unique_ptr<MqttLink> link;
};
