// One poll's outcome as the outputs publish it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "gateway_config.hpp"

struct Reading {
    std::chrono::system_clock::time_point time;
    const BusConfig* bus = nullptr;
    const DeviceConfig* device = nullptr;
    const PointConfig* point = nullptr;
    bool ok = false;
    long long raw = 0;                // byte, word and long points
    std::vector<unsigned char> data;  // data points
    std::string error;                // the signal or the system's text, when not ok
    bool portFailed = false;          // the error is the system's, not the device's

    // raw * scale + offset, kept to the digits that mean something.
    double value() const;
};

// 2026-12-18T21:10:00.123Z
std::string isoTime(std::chrono::system_clock::time_point time);

// One JSON object, without a line end.
std::string readingJson(const Reading& reading);
