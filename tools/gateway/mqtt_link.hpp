// The connection to the MQTT broker: one thread owns the client, connects
// and reconnects with backoff, and sends queued messages in order. A message
// stays queued until the broker has acknowledged it, so one sent just before
// the connection broke is sent again after the reconnect, ahead of newer ones.
// No lock is held while libmosquitto runs: its callbacks take that lock.
#pragma once

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
        // What to publish first after every connect (status, states); called
        // once the link takes states, so no change made meanwhile is lost.
        std::function<std::vector<MqttMessage>()> connected;
        // A whole set sent after every connect and on republishSet(); empty
        // when there is none.
        std::function<std::vector<MqttMessage>()> set;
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
    // Sends the hooks' set again, from its start; at most one set waits.
    void republishSet();
    // Subscribes to one more topic on this connection (not again after a
    // reconnect: the hooks' subscriptions are those).
    void subscribe(std::string topic);
    // Sends what is waiting for at most `drain`, then disconnects and says
    // how many readings and results were not delivered.
    void stop(std::chrono::milliseconds drain);

    // Readings and results not yet delivered, for a link that follows this
    // one (a reload): they are kept, not reported lost.
    struct Leftover {
        std::deque<MqttMessage> messages;
        uint64_t dropped = 0;
    };
    // Sends what is waiting for at most `drain`, then disconnects and gives
    // up what is left.
    Leftover handOver(std::chrono::milliseconds drain);
    // Sends a previous link's leftover ahead of anything published here.
    void takeOver(Leftover leftover);

    // For a reload that keeps the connection: from now on a message that
    // arrives is offered to `answeredNow` (a command the next file no longer
    // has, answered at once) and, when it takes it not, held for the next
    // hooks. Once this returns, no hook is running.
    void holdMessages(std::function<bool(const MqttMessage&)> answeredNow);
    // Hands the connection to new hooks (a reloaded configuration's): the
    // held messages go to the new message hook in their order, here and
    // now, then the link's thread makes the new subscriptions anew (so the
    // broker sends the retained messages again), drops those no longer
    // wanted, and sends the new connected states and set. Once this
    // returns, the old hooks are never called again.
    void rebind(Hooks newHooks);

private:
    struct Sent {
        int id;
        MqttMessage message;
        std::chrono::steady_clock::time_point at;
        // A reading or result, sent again after a reconnect; states and the
        // set are made again at every connect instead.
        bool counted;
    };
    // How a session ended, for the next one's backoff.
    enum class Ending { refused, failed, lostSoon, lost, stopped };

    // Ends the thread once it has sent what is waiting for at most `drain`;
    // false when it was not running.
    bool halt(std::chrono::milliseconds drain);
    void run();
    Ending session();
    bool isConnected();
    // Whether the session ends now: stopped and drained, no CONNACK in
    // time, or a broker that acknowledges nothing (`gaveUp`).
    bool sessionDone(bool connectedNow, std::chrono::steady_clock::time_point connackBy,
                     bool& gaveUp);
    // One poll of the client's socket and its read, write and upkeep;
    // none when the client has no socket.
    std::optional<int> serveSocket();
    // Disconnects when stopping, keeps what was not acknowledged, and
    // says how the session ended.
    Ending sessionEnding(bool gaveUp);
    bool setUp();
    void sendWaiting();
    // The next message to hand to the client, by priority; false when none
    // or when the client has enough in hand.
    bool takeNext(MqttMessage& message, bool& counted);
    bool ackOverdue();
    void requeueInflight();
    void countQueue();
    void wakeUp();
    void sleepFor(std::chrono::milliseconds duration);
    // Carries out a rebind() in the link's thread, between two calls of
    // the client.
    void applyRebind();
    void logOnce(const std::string& text);
    // Logs why the broker could not be reached, with the TLS cause when
    // there is one; the probe runs once for each new failure.
    void connectFailed(int code);
    std::string errorText(int code) const;
    // Everything sent and acknowledged, or no time left for it, once
    // stopping; `clientIdle`: libmosquitto has written all it was given.
    bool drained(bool clientIdle);

    static void onConnect(mosquitto* client, void* self, int code);
    static void onDisconnect(mosquitto* client, void* self, int code);
    static void onPublish(mosquitto* client, void* self, int messageId);
    static void onMessage(mosquitto* client, void* self, const mosquitto_message* message);

    // A copy: the link outlives the configuration it was made from when a
    // reload keeps the connection.
    const MqttConfig config;
    std::string clientId;
    MqttMessage will;
    Hooks hooks;
    Metrics& metrics;

    // Owned by the link's thread.
    mosquitto* client = nullptr;
    bool sessionOver = false;
    bool refused = false;
    bool sessionConnected = false;
    std::chrono::steady_clock::time_point connectedAt;
    int shortSessions = 0;
    std::string lastLog;
    std::string lastFailure;
    std::string lastFailureText;

    // Held by the link's thread while the hooks may run (the client's
    // callbacks, the set), and by holdMessages() and rebind(), so that the
    // hooks never change under a running one.
    std::mutex hookLock;
    bool holding = false;
    std::function<bool(const MqttMessage&)> answeredNow;
    std::deque<MqttMessage> held;  // retain: as the broker marked it
    bool rebound = false;
    std::vector<std::string> droppedSubscriptions;

    std::mutex lock;
    bool connected = false;
    std::deque<MqttMessage> pending;
    std::deque<MqttMessage> states;
    std::deque<MqttMessage> setMessages;
    bool setWanted = false;
    std::deque<std::string> subscriptionsWanted;
    std::deque<Sent> inflight;
    uint64_t dropped = 0;
    std::atomic<bool> stopping{false};
    std::chrono::steady_clock::time_point drainUntil;
    int wakeFd = -1;
    std::thread thread;
};
