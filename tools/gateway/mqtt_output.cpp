// The gateway on MQTT.
#include "mqtt_output.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "home_assistant.hpp"
#include "home_assistant_ids.hpp"

// Turns bus events into MQTT messages, and MQTT messages into commands for a bus. Topics and
// command indexes are worked out once, here, and are read without a lock afterwards; `online` and
// `intakeClosed` do change, each under its own mutex. Bus threads enter through reading(),
// availability() and commandResult(), while the link calls back through three hooks, of which
// onMessage() sorts what arrives by its topic. A reload runs holdMessages() and releaseLink() on
// the old output, then constructs the next one with that link.
MqttOutput::MqttOutput(const GatewayConfig& config, Submit submit, Metrics& metrics,
                       std::unique_ptr<MqttLink> kept)
    : config(config),
      mqtt(*config.mqtt),
      topics(mqtt.prefix, config.name),
      submit(std::move(submit)),
      metrics(metrics),
      homeAssistantStatus(mqtt.homeAssistantPrefix + "/status") {
    MqttLink::Hooks hooks;
    for (size_t b = 0; b < config.buses.size(); ++b) {
        const BusConfig& bus = config.buses[b];
        for (size_t d = 0; d < bus.devices.size(); ++d) {
            const DeviceConfig& device = bus.devices[d];
            // A device counts as offline until its bus reports otherwise, so the first connect
            // already publishes a state for each one.
            online[topics.availability(bus, device)] = false;
            for (size_t c = 0; c < device.commands.size(); ++c) {
                std::string topic = topics.set(bus, device, device.commands[c]);
                // Indexes into the configuration: {0, 2, 1} is the second command of the third
                // device on the first bus. submit() takes the same three numbers.
                commandTopics[topic] = {b, d, c};
                hooks.subscriptions.push_back(topic);
            }
        }
    }
    if (mqtt.homeAssistant) {
        hooks.subscriptions.push_back(homeAssistantStatus);
        // Stays empty with Home Assistant off, so that deleteRemoved() then finds each topic of
        // the old list to be no longer wanted.
        for (const MqttMessage& message : homeAssistantDiscovery(config, topics))
            discoveryTopics.insert(message.topic);
    }
    // Also without Home Assistant, so turning it off deletes what it had;
    // the other gateways' lists under the same prefix tell of an id that
    // two publish.
    hooks.subscriptions.push_back(mqtt.prefix + "/+/discovery");
    hooks.connected = [this] { return onConnected(); };
    hooks.set = [this] { return discoverySet(); };
    hooks.message = [this](const std::string& topic, const std::string& payload, bool retained) {
        onMessage(topic, payload, retained);
    };
    if (kept) {
        // Stored before rebind(), which passes the held messages to onMessage() during this very
        // call: that needs `link` for its answers and the tables above complete.
        link = std::move(kept);
        link->rebind(std::move(hooks));
        return;
    }
    // The last argument but two is the will: the broker itself publishes this retained "offline"
    // when the connection breaks without a disconnect.
    link =
        std::make_unique<MqttLink>(mqtt, config.name, MqttMessage{topics.status(), "offline", true},
                                   std::move(hooks), metrics);
}

// Compares whole set topics, so a command counts as gone also when its bus or device was renamed.
// The two sets are copied into the callback, which runs after this call has returned.
void MqttOutput::holdMessages(const GatewayConfig& next) {
    std::set<std::string> nextCommands;
    std::set<std::string> nextBuses;
    MqttTopics nextTopics(next.mqtt->prefix, next.name);
    for (const BusConfig& bus : next.buses) {
        nextBuses.insert(bus.name);
        for (const DeviceConfig& device : bus.devices)
            for (const CommandConfig& command : device.commands)
                nextCommands.insert(nextTopics.set(bus, device, command));
    }
    // Runs in the link's thread until the next output takes the link, while
    // this output lives. Not counted: the registry is the next file's by then.
    // The link, not `link`: it is released before the next output takes it.
    MqttLink* keeping = link.get();
    link->holdMessages([this, keeping, nextCommands, nextBuses](const MqttMessage& message) {
        auto found = commandTopics.find(message.topic);
        // False leaves the message to be held for the next output: topics that are no command of
        // this one, such as discovery lists, and commands that the next file still has.
        if (found == commandTopics.end() || nextCommands.count(message.topic))
            return false;
        if (message.retain)
            return true;  // not run in any case
        auto [b, d, c] = found->second;
        const BusConfig& bus = config.buses[b];
        const DeviceConfig& device = bus.devices[d];
        keeping->publish({topics.result(bus, device, device.commands[c]),
                          nextBuses.count(bus.name)
                              ? "not sent: the reload changed or removed this command"
                              : "not sent: the bus was removed",
                          false});
        return true;
    });
}

// Leaves `link` null, so nothing that publishes, nor start() or stop(), may be called on this
// output afterwards.
std::unique_ptr<MqttLink> MqttOutput::releaseLink() {
    return std::move(link);
}

void MqttOutput::start() {
    link->start();
}

void MqttOutput::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only devices now online need a message. Clearing the state as well makes onConnected()
        // agree, should it run after this.
        for (auto& [topic, state] : online)
            if (state) {
                state = false;
                link->publishState({topic, "offline", true});
            }
    }
    // Queued after the devices and before the link stops, which gives all of them up to two
    // seconds to go out.
    link->publishState({topics.status(), "offline", true});
    link->stop(std::chrono::seconds(2));
}

MqttLink::Leftover MqttOutput::handOver(bool statusOffline) {
    if (statusOffline)
        link->publishState({topics.status(), "offline", true});
    return link->handOver(std::chrono::seconds(1));
}

void MqttOutput::takeOver(MqttLink::Leftover leftover) {
    link->takeOver(std::move(leftover));
}

// `why` must not be empty: onMessage() takes a non-empty text as the sign that the intake is
// closed.
void MqttOutput::refuseCommands(const std::string& why) {
    std::lock_guard<std::mutex> guard(intakeLock);
    intakeClosed = why;
}

// Runs in the link's thread while bus threads may be changing `online`, hence the lock. The states
// are retained, so a client that subscribes later gets them too.
std::vector<MqttMessage> MqttOutput::onConnected() {
    std::vector<MqttMessage> first;
    first.push_back({topics.status(), "online", true});
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [topic, state] : online)
        first.push_back({topic, state ? "online" : "offline", true});
    return first;
}

std::vector<MqttMessage> MqttOutput::discoverySet() {
    if (!mqtt.homeAssistant)
        return {};
    std::vector<MqttMessage> messages = homeAssistantDiscovery(config, topics);
    // A set of strings becomes a JSON array, the form that deleteRemoved() and onOtherList()
    // expect to read back.
    nlohmann::json list = discoveryTopics;
    messages.push_back({topics.discovery(), list.dump(), true});
    return messages;
}

// With the prefix "ha", "ha/sensor/tarvex_x/config" splits into component "sensor" and id
// "tarvex_x" and is accepted; "ha/sensor/tarvex_x/y/config" leaves the id "tarvex_x/y" and is
// rejected for its slash.
bool MqttOutput::isDiscoveryConfigTopic(const std::string& topic) const {
    // <prefix>/<component>/<id>/config
    std::string start = mqtt.homeAssistantPrefix + "/";
    if (topic.compare(0, start.size(), start) != 0)
        return false;
    std::string rest = topic.substr(start.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos)
        return false;
    std::string component = rest.substr(0, slash);
    std::string id = rest.substr(slash + 1);
    const std::string suffix = "/config";
    // The length test comes first, as it rules out an empty id and keeps the subtraction from
    // wrapping around.
    if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix))
        return false;
    id.resize(id.size() - suffix.size());
    bool knownComponent = component == "sensor" || component == "button" || component == "number" ||
                          component == "text";
    return knownComponent && id.compare(0, 7, "tarvex_") == 0 && id.find('/') == std::string::npos;
}

// Deletes nothing itself: each removed topic is noted in `staleTopics`, then subscribed to, and
// the retained config that the broker sends in reply reaches onStaleConfig(). Noting it first lets
// onMessage() recognise that reply, and a topic listed twice is subscribed to once. Text that is
// not JSON parses to a discarded value instead of throwing, and is ignored as no array.
void MqttOutput::deleteRemoved(const std::string& lastList) {
    nlohmann::json list = nlohmann::json::parse(lastList, nullptr, false);
    if (!list.is_array())
        return;
    // The list is on the broker for anyone to write, and an id in it may
    // since have been taken by another gateway: a config is deleted only
    // once the broker shows that this gateway wrote it.
    for (const nlohmann::json& topic : list)
        if (topic.is_string() && !discoveryTopics.count(topic.get<std::string>()) &&
            isDiscoveryConfigTopic(topic.get<std::string>()) &&
            staleTopics.insert(topic.get<std::string>()).second)
            link->subscribe(topic.get<std::string>());
    // With Home Assistant off, discoverySet() sends no new list to replace the old one. An empty
    // retained message removes it from the broker.
    if (!mqtt.homeAssistant && !list.empty())
        link->publish({topics.discovery(), "", true});
}

void MqttOutput::onStaleConfig(const std::string& topic, const std::string& payload) {
    // One answer settles a topic. The empty message published below may come back through the same
    // subscription, and is then no longer taken for a stale config.
    staleTopics.erase(topic);
    if (payload.empty())
        return;
    std::string writer = homeAssistantWriter(payload);
    if (writer == config.name)
        link->publish({topic, "", true});
    else
        std::fprintf(stderr,
                     "tarvex-gateway: mqtt: %s is no longer this gateway's; left as it is, "
                     "since %s wrote it\n",
                     topic.c_str(),
                     writer.empty() ? "another program" : ("gateway " + writer).c_str());
}

// Warns once per list topic. A list that shares nothing is not remembered, so it is examined again
// when it changes.
void MqttOutput::onOtherList(const std::string& topic, const std::string& payload) {
    nlohmann::json list = nlohmann::json::parse(payload, nullptr, false);
    if (!list.is_array() || reportedLists.count(topic))
        return;
    size_t shared = 0;
    std::string first;
    // Counts every shared entry but keeps the first: with three shared, the warning names one and
    // adds "and 2 more".
    for (const nlohmann::json& entry : list)
        if (entry.is_string() && discoveryTopics.count(entry.get<std::string>()) && shared++ == 0)
            first = entry.get<std::string>();
    if (shared == 0)
        return;
    reportedLists.insert(topic);
    // With the prefix "home", "home/cellar/discovery" becomes "cellar/discovery" and then
    // "cellar".
    std::string other = topic.substr(mqtt.prefix.size() + 1);
    other.resize(other.size() - std::string("/discovery").size());
    std::string more =
        shared > 1 ? " (and " + std::to_string(shared - 1) + " more of this gateway's)" : "";
    std::fprintf(stderr,
                 "tarvex-gateway: mqtt: another gateway, %s, publishes the id of %s%s, so Home "
                 "Assistant shows one entity for both: give one of the two another [gateway] "
                 "name, or upgrade it, since this version's ids of two gateways never meet\n",
                 other.c_str(), first.c_str(), more.c_str());
}

void MqttOutput::onMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == homeAssistantStatus) {
        // Home Assistant forgets discovered entities when it restarts.
        if (payload == "online")
            link->republishSet();
        return;
    }
    // Must come before the test for other gateways' lists, which this topic would pass as well.
    if (topic == topics.discovery()) {
        // What the broker kept from the last run; the live copy is this
        // gateway's own.
        if (retained)
            deleteRemoved(payload);
        return;
    }
    if (staleTopics.count(topic)) {
        onStaleConfig(topic, payload);
        return;
    }
    // 10 is the length of "/discovery". The size test demands a level between prefix and suffix:
    // "p/discovery" has 11 characters, not more than 1 + 10, and is passed over, since
    // onOtherList() could not cut a name out of it.
    if (mqtt.homeAssistant && topic.compare(0, mqtt.prefix.size() + 1, mqtt.prefix + "/") == 0 &&
        topic.size() > mqtt.prefix.size() + 10 &&
        topic.compare(topic.size() - 10, 10, "/discovery") == 0) {
        onOtherList(topic, payload);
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
        metrics.commandDone(b, "refused_retained");
    } else {
        ParsedPayload parsed = parseCommandPayload(command, payload);
        if (!parsed.accepted) {
            refusal = parsed.refusal;
            metrics.commandDone(b, "refused_payload");
        } else {
            // Held across both the test and submit(), so the intake cannot close between them.
            std::lock_guard<std::mutex> guard(intakeLock);
            if (!intakeClosed.empty()) {
                // Answered here with its own wording; `refusal` stays empty, so no second answer
                // follows below.
                link->publish(
                    {topics.result(bus, device, command), "not sent: " + intakeClosed, false});
                metrics.commandDone(b, "refused");
            } else if (!submit(b, d, c, std::move(parsed.argument))) {
                // Counted by the bus.
                refusal = "too many commands are waiting for the bus";
            }
        }
    }
    // A command that was handed over gets no answer here: its outcome comes later through
    // commandResult().
    if (!refusal.empty())
        link->publish({topics.result(bus, device, command), "refused: " + refusal, false});
}

void MqttOutput::reading(const Reading& reading) {
    // A failed poll leaves the last value retained for what shows it.
    if (reading.ok)
        link->publish({topics.point(*reading.bus, *reading.device, *reading.point),
                       readingJson(reading), mqtt.retain});
    else
        link->publish({topics.error(*reading.bus, *reading.device, *reading.point),
                       readingJson(reading), false});
}

// The map is updated before publishing, because the link drops a state while disconnected: a
// connect that follows then finds the new value in onConnected(). The other way round, a connect
// in between would send the old one.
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
    // Not retained, so a later subscriber does not take an old outcome for a new one.
    link->publish({topics.result(bus, device, command), result, false});
}
