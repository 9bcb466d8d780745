// The devices the soak plays and the mix of requests it sends them: every
// request kind, accepted and refused replies, absent devices, END storms and
// requests too long to send, each with the outcome an intact line gives.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base_rs485.hpp"

// What a call gave, as text: "value N", "bytes 05 10", "signal ACN",
// "refused" (too long to send) or "fatal <message>".
using OutcomeText = std::string;

struct Expectation {
    OutcomeText outcome;
    bool lineFault;  // DSC or EER made by the line layer: errorCount rises
};

struct SoakRequest {
    const char* name;
    // The payload the device must receive; empty for a refused request.
    std::vector<unsigned char> payload;
    bool refused;
    // The reply data echoed back, whose outcome depends on its length.
    bool echo;
    Expectation intact;
    std::function<OutcomeText(BaseRS485&)> perform;
};

// The description file for tarvex-sim.
std::string soakDevices();

class RequestMix {
public:
    explicit RequestMix(uint32_t seed) : generator(seed) {}
    SoakRequest next();

private:
    std::vector<unsigned char> randomBytes(size_t shortest, size_t longest);
    // The requests built from random bytes, arguments or lengths.
    SoakRequest echoOfRandomLength();
    SoakRequest byteCommand();
    SoakRequest wordCommand();
    SoakRequest sendDataOfRandomLength();
    SoakRequest unknownCommand();
    SoakRequest rawTooLong();
    SoakRequest sendDataTooLong();
    SoakRequest rawTooShort();
    std::mt19937 generator;
};
