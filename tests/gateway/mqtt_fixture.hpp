// A mosquitto broker of the test's own on a free loopback port, and a
// subscriber that keeps what it gets, for the tests of the gateway's link.
#pragma once

#include <mosquitto.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Broker {
public:
    // Started and accepting connections, or the test fails.
    Broker();
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return listening; }
    // Stopped with SIGSTOP: connected, and acknowledging nothing.
    void freeze();

private:
    std::string directory;
    int listening = 0;
    pid_t process = -1;
};

class Recorder {
public:
    Recorder(int port, const std::string& filter);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // True once a message on `topic` has come, within `limit`.
    bool waitFor(const std::string& topic,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The payloads that came on `topic`, in order.
    std::vector<std::string> payloads(const std::string& topic);

private:
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);

    mosquitto* client = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    bool subscribed = false;
    std::vector<std::pair<std::string, std::string>> messages;
};
