/*
 * Runs a private mosquitto process for a test and records what it delivers. The broker's
 * constructor picks a port, writes a configuration and forks, then polls the port until it accepts
 * a connection, so clients can connect once it returns. A recorder subscribes through the
 * library's network thread, whose callbacks fill a message list that the test thread reads. One
 * mutex guards that list and the subscription flag, and one condition variable announces changes
 * to either. The broker must exist before a recorder connects to it.
 */
#include "mqtt_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back. The
// socket is closed so that the broker can bind the same number.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}
}  // namespace

Broker::Broker() : listening(freePort()) {
    mosquitto_lib_init();
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/tarvex-broker-XXXXXX";
    directory = mkdtemp(pattern);
    std::string config = directory + "/mosquitto.conf";
    // Started as root, mosquitto would become the user mosquitto otherwise.
    std::ofstream(config) << "listener " << listening << " 127.0.0.1\n"
                          << "allow_anonymous true\n"
                          << "user " << getpwuid(getuid())->pw_name << "\n"
                          << "log_dest stderr\n";
    std::string log = directory + "/log";
    process = fork();
    if (process == 0) {
        // Kills the broker if the test process dies without running the destructor; the setting
        // survives the exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers
        // inherited from the test; the parent notices only that the port never accepts.
        _exit(127);
    }
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(listening) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!accepts(listening)) {
        std::ostringstream said;
        said << std::ifstream(log).rdbuf();
        ADD_FAILURE() << "mosquitto did not start on port " << listening << ": " << said.str();
    }
}

Broker::~Broker() {
    // SIGKILL ends a frozen broker too.
    kill(process, SIGKILL);
    // Reaps the child, so it can no longer write to its log when the directory is removed.
    waitpid(process, nullptr, 0);
    std::error_code failed;
    std::filesystem::remove_all(directory, failed);
    if (failed)
        ADD_FAILURE() << "could not remove " << directory << ": " << failed.message();
    mosquitto_lib_cleanup();
}

void Broker::freeze() {
    kill(process, SIGSTOP);
}

Recorder::Recorder(int port, const std::string& filter) {
    // With no id given the library generates one, which requires the clean session. The last
    // argument comes back to the callbacks as `self`.
    client = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client, onMessage);
    mosquitto_subscribe_callback_set(client, onSubscribe);
    EXPECT_EQ(mosquitto_connect(client, "127.0.0.1", port, 60), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_subscribe(client, nullptr, filter.c_str(), 1), MOSQ_ERR_SUCCESS);
    EXPECT_EQ(mosquitto_loop_start(client), MOSQ_ERR_SUCCESS);
    // Nothing published before the broker has the subscription is missed.
    std::unique_lock<std::mutex> guard(lock);
    // The predicate also covers an acknowledgement that arrived before this wait began.
    EXPECT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [this] { return subscribed; }))
        << "the recorder could not subscribe to " << filter;
}

void Recorder::onSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* recorder = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->subscribed = true;
    recorder->arrived.notify_all();
}

Recorder::~Recorder() {
    mosquitto_disconnect(client);
    // Forced, so the thread ends even if the disconnect cannot complete. It must be gone before
    // the client and the members its callbacks use are destroyed.
    mosquitto_loop_stop(client, true);
    mosquitto_destroy(client);
}

void Recorder::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* recorder = static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> guard(recorder->lock);
    // Copied by length: the payload need not end in a null byte, and the library frees the message
    // after the callback.
    recorder->messages.emplace_back(message->topic,
                                    std::string(static_cast<const char*>(message->payload),
                                                static_cast<size_t>(message->payloadlen)));
    recorder->arrived.notify_all();
}

bool Recorder::waitFor(const std::string& topic, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock);
    // Searches the whole list, so a message that came before the call counts and repeated calls
    // succeed at once. Topics are compared exactly, without wildcards.
    return arrived.wait_for(guard, limit, [&] {
        for (const auto& message : messages)
            if (message.first == topic)
                return true;
        return false;
    });
}

std::vector<std::string> Recorder::payloads(const std::string& topic) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> found;
    for (const auto& message : messages)
        if (message.first == topic)
            found.push_back(message.second);
    return found;
}
