// Readings on standard output, one JSON object a line, for a pipe, a log
// collector or a person watching.
#pragma once

#include <cstdio>
#include <mutex>
#include <vector>

#include "outputs.hpp"

class JsonLinesOutput : public Outputs {
public:
    explicit JsonLinesOutput(std::FILE* out) : out(out) {}
    void reading(const Reading& reading) override;
    void availability(const BusConfig&, const DeviceConfig&, bool) override {}
    void commandResult(const BusConfig&, const DeviceConfig&, const CommandConfig&,
                       const std::string&) override {}

private:
    std::FILE* out;
    std::mutex lock;
    bool failed = false;
};

// Hands everything to each of several outputs in turn.
class OutputFanOut : public Outputs {
public:
    void add(Outputs& output) { outputs.push_back(&output); }
    void reading(const Reading& reading) override;
    void availability(const BusConfig& bus, const DeviceConfig& device, bool online) override;
    void commandResult(const BusConfig& bus, const DeviceConfig& device,
                       const CommandConfig& command, const std::string& result) override;

private:
    std::vector<Outputs*> outputs;
};
