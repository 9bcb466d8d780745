// Timing a series of exchanges with one device against the reply window.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "requests.hpp"

struct RoundTrips {
    int done = 0;                         // exchanges made, fewer when interrupted
    std::vector<double> answeredMs;       // exchanges the device answered
    int silent = 0;                       // DSC: nothing within the window
    std::vector<double> lateMs;           // of those, replies heard after the window
    std::map<std::string, int> refusals;  // answered with a signal, by name
};

// After a DSC: when, after the exchange began, a late reply arrived; none
// when nothing came.
using LateListener = std::function<std::optional<double>(std::chrono::steady_clock::time_point)>;

// Fills `trips` as it goes, so an interrupted series (Interrupted is thrown)
// keeps what it measured. `listenLate` may be empty.
void timeRoundTrips(Bus& bus, RequestKind kind, unsigned address, int command, int count,
                    RoundTrips& trips, const LateListener& listenLate);

struct HistogramBar {
    std::string label;
    int count;
};

// Bars from under 1 ms up to the reply window and beyond, then "no reply".
std::vector<HistogramBar> histogram(const RoundTrips& trips);
