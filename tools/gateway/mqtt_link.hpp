// The connection to the MQTT broker: one thread owns the client, connects
// and reconnects with backoff, and sends queued messages in order. A message
// stays queued until the broker has acknowledged it, so one sent just before
// the connection broke is sent again after the reconnect, ahead of newer ones.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway_config.hpp"
#include "metrics.hpp"

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

class MqttLink {
public:
    struct Hooks {
        // What to publish first after every connect (status, states).
        std::function<std::vector<MqttMessage>()> connected;
        std::vector<std::string> subscriptions;
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>
            message;
    };

    MqttLink(const MqttConfig& config, std::string clientId, MqttMessage will, Hooks hooks,
             Metrics& metrics);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    void start();
    // Readings and results: kept while the broker is away, up to the queue
    // limit, the oldest dropped first.
    void publish(MqttMessage message);
    // A state that the connected hook sends again anyway: only sent while
    // connected.
    void publishState(MqttMessage message);
    // Sends what is waiting for at most `drain`, then disconnects.
    void stop(std::chrono::milliseconds drain);

private:
    void run();
    void session();
    void sendWaiting();
    void requeueInflight();
    void wakeUp();
    void sleepFor(std::chrono::milliseconds duration);
    void logOnce(const std::string& text);
    // Everything sent and acknowledged, or no time left for it, once stopping.
    bool drained();

    static void onConnect(mosquitto* client, void* self, int code);
    static void onDisconnect(mosquitto* client, void* self, int code);
    static void onPublish(mosquitto* client, void* self, int messageId);
    static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);

    const MqttConfig& config;
    std::string clientId;
    MqttMessage will;
    Hooks hooks;
    Metrics& metrics;

    mosquitto* client = nullptr;
    bool connected = false;
    bool sessionOver = false;
    bool sessionConnected = false;
    std::string lastLog;

    std::mutex lock;
    std::deque<MqttMessage> pending;
    std::deque<MqttMessage> states;
    std::deque<std::pair<int, MqttMessage>> inflight;
    std::atomic<bool> stopping{false};
    std::chrono::steady_clock::time_point drainUntil;
    int wakeFd = -1;
    std::thread thread;
};
