// The gateway's link to the broker against a real mosquitto: what it sends
// after a connect, and how much waits while the broker acknowledges nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "metrics.hpp"
#include "mqtt_fixture.hpp"
#include "mqtt_link.hpp"

namespace {
// The figure `name` in the metrics' text; -1 when it is not there.
long long figure(const Metrics& metrics, const std::string& name) {
    std::string text = "\n" + metrics.render();
    size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
}

// Polls `condition` until it holds or ten seconds have passed.
template <typename Condition>
bool eventually(Condition condition) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
}  // namespace

class MqttLinkTest : public ::testing::Test {
protected:
    MqttLinkTest() {
        config.mqtt.emplace();
        config.mqtt->port = broker.port();
        // Long enough that a frozen broker is not given up on during a test.
        config.mqtt->keepaliveS = 60;
        // The registry was made before the section: its MQTT figures come now.
        metrics.follow(config);
    }

    Broker broker;
    GatewayConfig config;
    Metrics metrics{config};
    MqttMessage will{"t/status", "offline", true};
};

TEST_F(MqttLinkTest, AChangeMadeWhileTheConnectSnapshotIsTakenIsTheLastWord) {
    Recorder seen(broker.port(), "t/#");
    MqttLink* link = nullptr;
    MqttLink::Hooks hooks;
    // The device goes offline just as the snapshot reads it as online: the
    // change, published meanwhile, must follow the snapshot to the broker.
    bool first = true;
    hooks.connected = [&] {
        if (first)
            link->publishState({"t/device", "offline", true});
        first = false;
        return std::vector<MqttMessage>{{"t/device", "online", true}};
    };
    MqttLink theLink(*config.mqtt, "link-under-test", will, hooks, metrics);
    link = &theLink;
    theLink.start();
    // Readings go after the states, so this one comes once they are out.
    theLink.publish({"t/reading", "1", false});
    ASSERT_TRUE(seen.waitFor("t/reading"));
    EXPECT_EQ(seen.payloads("t/device"), (std::vector<std::string>{"online", "offline"}));
}

TEST_F(MqttLinkTest, AtMostOneDiscoverySetWaitsAndItIsCountedInTheQueue) {
    constexpr long long setSize = 1000;
    MqttLink::Hooks hooks;
    hooks.connected = [] { return std::vector<MqttMessage>{}; };
    hooks.set = [] {
        std::vector<MqttMessage> set;
        for (long long i = 0; i < setSize; ++i)
            set.push_back({"t/config/" + std::to_string(i), "{}", true});
        return set;
    };
    MqttLink link(*config.mqtt, "link-under-test", will, hooks, metrics);
    link.start();
    ASSERT_TRUE(eventually([&] { return figure(metrics, "tarvex_mqtt_connected") == 1; }));
    broker.freeze();
    // Home Assistant coming back, again and again, while nothing is
    // acknowledged: each asks for the whole set anew.
    for (int i = 0; i < 300; ++i)
        link.republishSet();
    // At most 100 of a set are in the client's hands, unacknowledged; the
    // rest waits, once.
    ASSERT_TRUE(eventually([&] { return figure(metrics, "tarvex_mqtt_queue_length") > 0; }));
    for (int i = 0; i < 300; ++i)
        link.republishSet();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long long queued = figure(metrics, "tarvex_mqtt_queue_length");
    EXPECT_GE(queued, setSize - 100);
    EXPECT_LE(queued, setSize);
}
