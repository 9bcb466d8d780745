// The command line of tarvex-sim.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "line_timing.hpp"
#include "stream_sender.hpp"

struct SimOptions {
    std::string devices;
    std::string link;
    std::string group;
    std::string trace;
    std::string traceFormat = "json";
    double faultRate = 0;
    unsigned seed = 1;
    std::optional<StreamOptions> stream;
    double lineSpeed = 0;  // bit/s; 0 moves bytes at once
    unsigned turnaroundUs = 0;
    bool echo = false;
    bool tap = false;
};

LineTiming lineTiming(const SimOptions& options);

// Declares the flags; `options` is filled in when `app` parses.
void addSimOptions(CLI::App& app, SimOptions& options, StreamOptions& stream, bool& streamOn);
