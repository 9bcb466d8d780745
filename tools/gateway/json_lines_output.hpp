// Readings on standard output, one JSON object a line, for a pipe, a log
// collector or a person watching. A thread of its own formats and writes
// them, so a slow reader of the pipe never holds up a bus, and a reader that
// stopped reading does not keep the gateway from stopping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outputs.hpp"

class JsonLinesOutput : public Outputs {
public:
    // `problem` hears what the log says when the readings cannot all go
    // out, from the writer's thread.
    explicit JsonLinesOutput(int fd, std::function<void(const std::string&)> problem = {});
    // Writes what is still waiting (for at most a few seconds if the reader
    // does not take it), then ends the thread.
    ~JsonLinesOutput() override;
    JsonLinesOutput(const JsonLinesOutput&) = delete;
    JsonLinesOutput& operator=(const JsonLinesOutput&) = delete;

    void reading(const Reading& reading) override;
    void availability(const BusConfig&, const DeviceConfig&, bool) override {}
    void commandResult(const BusConfig&, const DeviceConfig&, const CommandConfig&,
                       const std::string&) override {}

private:
    void run();
    // Whole lines in pieces the pipe has room for; false once writing failed
    // or a stop found the reader not reading.
    bool writeAll(const std::string& text);

    // Logs `text` and tells it to `problem`.
    void report(const std::string& text);

    int fd;
    std::function<void(const std::string&)> problem;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Reading> waiting;
    bool dropReported = false;
    // Once writing failed, readings are no longer kept or formatted.
    bool failed = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    std::thread thread;
};

// Hands everything to each of several outputs in turn.
class OutputFanOut : public Outputs {
public:
    void add(Outputs& output) { outputs.push_back(&output); }
    void reading(const Reading& reading) override;
    void availability(const BusConfig& bus, const DeviceConfig& device, bool online) override;
    void commandResult(const BusConfig& bus, const DeviceConfig& device,
                       const CommandConfig& command, const std::string& result) override;
    void portState(const BusConfig& bus, bool open, const std::string& why) override;

private:
    std::vector<Outputs*> outputs;
};
