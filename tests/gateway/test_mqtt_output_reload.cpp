// A reload that keeps the MQTT connection, against a real mosquitto: a
// command that comes while the buses restart waits for the next output, or
// is answered at once when the next file has no such command.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics.hpp"
#include "mqtt_fixture.hpp"
#include "mqtt_output.hpp"

namespace {
// Publishes at QoS 1 and returns once the broker has it.
void publish(int port, const std::string& topic, const std::string& payload) {
    bool acknowledged = false;
    mosquitto* client = mosquitto_new(nullptr, true, &acknowledged);
    mosquitto_publish_callback_set(
        client, [](mosquitto*, void* done, int) { *static_cast<bool*>(done) = true; });
    ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", port, 10), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, false),
              MOSQ_ERR_SUCCESS);
    for (int round = 0; round < 500 && !acknowledged; ++round)
        mosquitto_loop(client, 10, 1);
    EXPECT_TRUE(acknowledged);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
}

BusConfig busOfOne(const char* bus, const char* device, int address, CommandConfig command) {
    BusConfig made;
    made.name = bus;
    DeviceConfig only;
    only.name = device;
    only.address = address;
    only.commands.push_back(std::move(command));
    made.devices.push_back(only);
    return made;
}

GatewayConfig gateway(int port, bool withPump) {
    GatewayConfig config;
    config.name = "rack1";
    config.mqtt.emplace();
    config.mqtt->port = port;
    config.buses.push_back(busOfOne("bus1", "valve", 5, {"open", CommandKind::byte, 0x21, 0, 10}));
    if (withPump)
        config.buses.push_back(
            busOfOne("bus2", "pump", 6, {"run", CommandKind::simple, 0x30, 0, 0}));
    return config;
}
}  // namespace

TEST(MqttOutputReload, AHeldCommandGoesToTheNextOutputOrIsAnsweredWhenItsBusWent) {
    Broker broker;
    GatewayConfig first = gateway(broker.port(), true);
    GatewayConfig next = gateway(broker.port(), false);
    Metrics metrics(first);
    Recorder seen(broker.port(), "tarvex/#");
    // Filled by the link's thread, read by the test's.
    std::mutex lock;
    std::vector<long long> toFirst;
    std::vector<long long> toNext;
    auto copyOf = [&](const std::vector<long long>& arguments) {
        std::lock_guard<std::mutex> guard(lock);
        return arguments;
    };
    MqttOutput before(
        first,
        [&](size_t, size_t, size_t, CommandArgument argument) {
            std::lock_guard<std::mutex> guard(lock);
            toFirst.push_back(argument.value);
            return true;
        },
        metrics);
    before.start();
    ASSERT_TRUE(seen.waitFor("tarvex/rack1/status"));

    before.holdMessages(next);
    publish(broker.port(), "tarvex/rack1/bus1/valve/open/set", "3");
    // After the first on one connection: once it is answered, the first is held.
    publish(broker.port(), "tarvex/rack1/bus2/pump/run/set", "PRESS");
    ASSERT_TRUE(seen.waitFor("tarvex/rack1/bus2/pump/run/result"));
    EXPECT_EQ(seen.payloads("tarvex/rack1/bus2/pump/run/result"),
              std::vector<std::string>{"not sent: the bus was removed"});

    metrics.follow(next);
    MqttOutput after(
        next,
        [&](size_t, size_t, size_t, CommandArgument argument) {
            std::lock_guard<std::mutex> guard(lock);
            toNext.push_back(argument.value);
            return true;
        },
        metrics, before.releaseLink());
    EXPECT_TRUE(copyOf(toFirst).empty());
    EXPECT_EQ(copyOf(toNext), std::vector<long long>{3});
    // The connection goes on: a command now reaches the next output directly.
    publish(broker.port(), "tarvex/rack1/bus1/valve/open/set", "4");
    for (int wait = 0; wait < 1000 && copyOf(toNext).size() < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(copyOf(toNext), (std::vector<long long>{3, 4}));
    after.stop();
}
