// The tally of a capture, per address: exchanges, errors by kind and a
// histogram of reply latencies, for the end of `tarvex capture`.
#pragma once

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange_pairing.hpp"

class CaptureSummary {
public:
    void add(const CapturedExchange& exchange);

    nlohmann::json json() const;
    // One block per address, for people.
    std::string text() const;

private:
    // Upper bounds of the latency buckets in milliseconds; one more bucket
    // holds everything above the last.
    static constexpr std::array<double, 5> bucketBoundsMs{0.5, 1, 2, 5, 10};

    struct Tally {
        long long exchanges = 0;
        std::map<std::string, long long> errors;
        std::array<long long, bucketBoundsMs.size() + 1> latencies{};
    };

    // Frames that name no address (stray signals, damaged frames) have key -1.
    std::map<int, Tally> addresses;
    long long streamFrames = 0;
};
