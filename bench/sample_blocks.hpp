// The protocol of the benchmark's native clients: each line on standard
// input is a number of exchanges; for each, the client opens the terminal,
// times that many exchanges, closes it and prints one line of nanosecond
// samples, -1 standing for an exchange that got no reply within 10 ms.
#pragma once

#include <functional>
#include <string>

// Each client waits this long after opening a line, before its block's
// exchanges are timed: a reply window and some, which a program that opens
// and then waits pays nothing for. What asking at once costs is measured on
// its own (bench/recovery_cost.py).
constexpr int openingPauseMs = 12;

// One open terminal: `exchange` runs one exchange and says whether a reply
// came; a failure ends the program with a message.
struct SampledLine {
    std::function<bool()> exchange;
    std::function<void()> close;
};

[[noreturn]] void failBench(const std::string& program, const std::string& what);

// Serves blocks on standard input until its end; `open` opens the line for a block.
int serveBlocks(const std::string& program, const std::function<SampledLine()>& open);
