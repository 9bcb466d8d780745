// The connection to the MQTT broker, owned by one thread.
#include "mqtt_link.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr auto firstRetry = std::chrono::milliseconds(250);
constexpr auto longestRetry = std::chrono::seconds(8);
constexpr auto connackWait = std::chrono::seconds(10);
// Messages handed to the client and not yet acknowledged.
constexpr size_t maxInflight = 100;

std::string errorText(int code) {
    return code == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(code);
}
}  // namespace

MqttLink::MqttLink(const MqttConfig& config, std::string clientId, MqttMessage will, Hooks hooks,
                   Metrics& metrics)
    : config(config),
      clientId(std::move(clientId)),
      will(std::move(will)),
      hooks(std::move(hooks)),
      metrics(metrics) {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

MqttLink::~MqttLink() {
    stop(std::chrono::milliseconds(0));
    if (wakeFd >= 0)
        close(wakeFd);
}

void MqttLink::start() {
    thread = std::thread([this] { run(); });
}

void MqttLink::stop(std::chrono::milliseconds drain) {
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        drainUntil = std::chrono::steady_clock::now() + drain;
    }
    stopping = true;
    wakeUp();
    thread.join();
}

void MqttLink::wakeUp() {
    uint64_t one = 1;
    // A full counter already wakes the thread, so a failed write loses nothing.
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;
}

void MqttLink::publish(MqttMessage message) {
    {
        std::lock_guard<std::mutex> guard(lock);
        pending.push_back(std::move(message));
        if (pending.size() > config.queueLimit) {
            pending.pop_front();
            metrics.mqttDropped(1);
        }
        metrics.mqttQueued(pending.size());
    }
    wakeUp();
}

void MqttLink::publishState(MqttMessage message) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!connected)
            return;
        states.push_back(std::move(message));
    }
    wakeUp();
}

void MqttLink::logOnce(const std::string& text) {
    if (text == lastLog)
        return;
    lastLog = text;
    std::fprintf(stderr, "tarvex-gateway: mqtt %s:%d: %s\n", config.host.c_str(), config.port,
                 text.c_str());
}

void MqttLink::sleepFor(std::chrono::milliseconds duration) {
    pollfd wake{wakeFd, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        poll(&wake, 1, static_cast<int>(left.count()));
        uint64_t count;
        while (read(wakeFd, &count, sizeof count) > 0) {
        }
    }
}

void MqttLink::run() {
    auto retry = std::chrono::milliseconds(firstRetry);
    while (!stopping) {
        sessionConnected = false;
        client = mosquitto_new(clientId.c_str(), true, this);
        if (!client) {
            logOnce("cannot make a client: " + std::string(std::strerror(errno)));
        } else {
            session();
            mosquitto_destroy(client);
            client = nullptr;
        }
        if (sessionConnected)
            retry = firstRetry;
        if (stopping)
            break;
        sleepFor(retry);
        retry = std::min<std::chrono::milliseconds>(retry * 2, longestRetry);
    }
}

void MqttLink::session() {
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_will_set(client, will.topic.c_str(), static_cast<int>(will.payload.size()),
                       will.payload.data(), config.qos, will.retain);
    if (!config.username.empty())
        mosquitto_username_pw_set(client, config.username.c_str(),
                                  config.password.empty() ? nullptr : config.password.c_str());
    if (!config.tlsCa.empty()) {
        int code =
            mosquitto_tls_set(client, config.tlsCa.c_str(), nullptr,
                              config.tlsCert.empty() ? nullptr : config.tlsCert.c_str(),
                              config.tlsKey.empty() ? nullptr : config.tlsKey.c_str(), nullptr);
        if (code != MOSQ_ERR_SUCCESS) {
            logOnce("TLS setup failed: " + errorText(code));
            return;
        }
    }
    mosquitto_connect_callback_set(client, onConnect);
    mosquitto_disconnect_callback_set(client, onDisconnect);
    mosquitto_publish_callback_set(client, onPublish);
    mosquitto_message_callback_set(client, onMessage);

    sessionOver = false;
    int code = mosquitto_connect_async(client, config.host.c_str(), config.port, config.keepaliveS);
    if (code != MOSQ_ERR_SUCCESS) {
        logOnce("cannot connect: " + errorText(code));
        return;
    }
    auto connackBy = std::chrono::steady_clock::now() + connackWait;
    while (!sessionOver) {
        bool isConnected;
        {
            std::lock_guard<std::mutex> guard(lock);
            isConnected = connected;
        }
        if (stopping && drained())
            break;
        if (!isConnected && std::chrono::steady_clock::now() >= connackBy) {
            logOnce("no answer from the broker");
            break;
        }
        if (isConnected)
            sendWaiting();

        pollfd fds[2] = {{mosquitto_socket(client), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (mosquitto_want_write(client))
            fds[0].events |= POLLOUT;
        if (fds[0].fd < 0)
            break;
        poll(fds, 2, 500);
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            while (read(wakeFd, &count, sizeof count) > 0) {
            }
        }
        code = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            code = mosquitto_loop_read(client, 1);
        if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
            code = mosquitto_loop_write(client, 1);
        if (code == MOSQ_ERR_SUCCESS)
            code = mosquitto_loop_misc(client);
        if (code != MOSQ_ERR_SUCCESS && !sessionOver) {
            logOnce(std::string(isConnected ? "connection lost: " : "cannot connect: ") +
                    errorText(code));
            break;
        }
    }
    bool wasConnected;
    {
        std::lock_guard<std::mutex> guard(lock);
        wasConnected = connected;
    }
    if (stopping && wasConnected) {
        mosquitto_disconnect(client);
        mosquitto_loop_write(client, 1);
    }
    requeueInflight();
}

bool MqttLink::drained() {
    std::lock_guard<std::mutex> guard(lock);
    return !connected || (pending.empty() && states.empty() && inflight.empty()) ||
           std::chrono::steady_clock::now() >= drainUntil;
}

void MqttLink::sendWaiting() {
    std::unique_lock<std::mutex> guard(lock);
    while (inflight.size() < maxInflight && (!states.empty() || !pending.empty())) {
        bool state = !states.empty();
        MqttMessage message = state ? std::move(states.front()) : std::move(pending.front());
        if (state)
            states.pop_front();
        else
            pending.pop_front();
        int messageId = 0;
        int code = mosquitto_publish(client, &messageId, message.topic.c_str(),
                                     static_cast<int>(message.payload.size()),
                                     message.payload.data(), config.qos, message.retain);
        if (code != MOSQ_ERR_SUCCESS) {
            // Kept for the next connection.
            if (!state)
                pending.push_front(std::move(message));
            break;
        }
        if (!state)
            inflight.emplace_back(messageId, std::move(message));
    }
    metrics.mqttQueued(pending.size() + inflight.size());
}

void MqttLink::requeueInflight() {
    std::lock_guard<std::mutex> guard(lock);
    // Not acknowledged: sent again first, in their order, after the reconnect.
    while (!inflight.empty()) {
        pending.push_front(std::move(inflight.back().second));
        inflight.pop_back();
    }
    while (pending.size() > config.queueLimit) {
        pending.pop_front();
        metrics.mqttDropped(1);
    }
    states.clear();
    if (connected)
        metrics.mqttConnected(false);
    connected = false;
    metrics.mqttQueued(pending.size());
}

void MqttLink::onConnect(mosquitto* client, void* self, int code) {
    auto* link = static_cast<MqttLink*>(self);
    if (code != 0) {
        link->logOnce(std::string("refused: ") + mosquitto_connack_string(code));
        link->sessionOver = true;
        return;
    }
    for (const std::string& topic : link->hooks.subscriptions)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
    std::vector<MqttMessage> first = link->hooks.connected();
    {
        std::lock_guard<std::mutex> guard(link->lock);
        link->connected = true;
        link->sessionConnected = true;
        for (MqttMessage& message : first)
            link->states.push_back(std::move(message));
        link->metrics.mqttConnected(true);
        link->lastLog = "connected";
    }
    std::fprintf(stderr, "tarvex-gateway: mqtt %s:%d: connected\n", link->config.host.c_str(),
                 link->config.port);
}

void MqttLink::onDisconnect(mosquitto*, void* self, int code) {
    auto* link = static_cast<MqttLink*>(self);
    if (!link->stopping)
        link->logOnce("connection lost: " + errorText(code));
    link->sessionOver = true;
}

void MqttLink::onPublish(mosquitto*, void* self, int messageId) {
    auto* link = static_cast<MqttLink*>(self);
    std::lock_guard<std::mutex> guard(link->lock);
    for (auto it = link->inflight.begin(); it != link->inflight.end(); ++it)
        if (it->first == messageId) {
            link->inflight.erase(it);
            break;
        }
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<MqttLink*>(self);
    std::string payload(static_cast<const char*>(message->payload),
                        static_cast<size_t>(message->payloadlen));
    link->hooks.message(message->topic, payload, message->retain);
}
