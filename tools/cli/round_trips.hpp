// Timing a series of exchanges with one device against the reply window.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "requests.hpp"

struct RoundTrips {
    std::vector<double> answeredMs;       // exchanges the device answered
    int silent = 0;                       // DSC: nothing within the window
    std::map<std::string, int> refusals;  // answered with a signal, by name
};

RoundTrips timeRoundTrips(Bus& bus, RequestKind kind, unsigned address, int command, int count);

struct HistogramBar {
    std::string label;
    int count;
};

// Bars from under 1 ms up to the reply window and beyond, then "no reply".
std::vector<HistogramBar> histogram(const RoundTrips& trips);
