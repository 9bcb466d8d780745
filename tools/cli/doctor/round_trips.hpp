// Timing a series of exchanges with one device against the reply window.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "request_answers.hpp"

struct RoundTrips {
    int done = 0;                         // exchanges made, fewer when interrupted
    std::vector<double> answeredMs;       // exchanges the device answered
    int broken = 0;                       // EER or COL: a reply the line broke
    int silent = 0;                       // DSC: nothing within the window
    std::vector<double> lateMs;           // of those, replies heard after the window
    std::map<std::string, int> refusals;  // answered with a signal, by name
    bool gaveUp = false;                  // stopped early: the device fell silent
};

// The line beside the library's descriptor. After a silence, `lateReply`
// listens for the reply that comes after the window: when it came, in ms
// after the request began, or none. `settle` waits until the line is
// quiet, so the next exchange's time starts at its own request.
struct LineWatch {
    std::function<std::optional<double>(std::chrono::steady_clock::time_point)> lateReply;
    std::function<void()> settle;
};

// Silent requests in a row, with nothing heard late, after which the device
// is taken for one that does not answer and the series stops.
constexpr int silencesBeforeGivingUp = 3;

// Fills `trips` as it goes, so an interrupted series (Interrupted is thrown)
// keeps what it measured. Each exchange after a failed one starts once the
// line is quiet, and a silence is listened to until its late reply or the
// listening time is over: a reply is only ever timed against its own request.
void timeRoundTrips(Bus& bus, RequestKind kind, unsigned address, int command, int count,
                    RoundTrips& trips, const LineWatch& line);

struct HistogramBar {
    std::string label;
    int count;
};

// Bars from under 1 ms up to the reply window and beyond, then "broken"
// (EER or COL) and "no reply".
std::vector<HistogramBar> histogram(const RoundTrips& trips);
