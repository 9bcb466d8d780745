// Reading block sizes, timing exchanges and printing their samples.
#include "sample_blocks.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>
#include <vector>

namespace {
long long nowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}
}  // namespace

void failBench(const std::string& program, const std::string& what) {
    std::cerr << program << ": " << what << '\n';
    std::exit(1);
}

int serveBlocks(const std::string& program, const std::function<SampledLine()>& open) {
    std::vector<long long> samples;
    long long count = 0;
    while (std::cin >> count) {
        if (count <= 0)
            failBench(program, "the number of exchanges must be positive");
        samples.clear();
        SampledLine line = open();
        // Every client pauses as long after opening: the library's first
        // exchange on a new object waits this window from the open.
        std::this_thread::sleep_for(std::chrono::milliseconds(openingPauseMs));
        for (long long i = 0; i < count; ++i) {
            long long start = nowNs();
            bool replied = line.exchange();
            long long elapsed = nowNs() - start;
            samples.push_back(replied ? elapsed : -1);
        }
        line.close();
        for (size_t i = 0; i < samples.size(); ++i)
            std::printf(i == 0 ? "%lld" : " %lld", samples[i]);
        std::printf("\n");
        std::fflush(stdout);
    }
    if (!std::cin.eof())
        failBench(program, "standard input holds something other than a number of exchanges");
    return 0;
}
