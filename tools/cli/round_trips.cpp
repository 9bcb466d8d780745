// Timing a series of exchanges with one device against the reply window.
#include "round_trips.hpp"

#include <chrono>

#include "signal_text.hpp"
#include "stop_request.hpp"
#include "tty_device.hpp"

namespace {
// A device that stays silent is not listened to for ever: after this many
// silences with nothing late, the rest are only counted.
constexpr int quietListensBeforeGivingUp = 3;
}  // namespace

void timeRoundTrips(Bus& bus, RequestKind kind, unsigned address, int command, int count,
                    RoundTrips& trips, const LateListener& listenLate) {
    int quietListens = 0;
    for (int i = 0; i < count; ++i) {
        throwIfStopRequested();
        auto start = std::chrono::steady_clock::now();
        try {
            runRequest(bus, kind, address, command);
        } catch (const BaseRS485::ErrSignal& signal) {
            if (isSilence(signal)) {
                ++trips.silent;
                ++trips.done;
                if (listenLate && quietListens < quietListensBeforeGivingUp) {
                    if (auto late = listenLate(start))
                        trips.lateMs.push_back(*late);
                    else
                        ++quietListens;
                }
                continue;
            }
            ++trips.refusals[signal.what()];
        }
        ++trips.done;
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        trips.answeredMs.push_back(took.count());
    }
}

std::vector<HistogramBar> histogram(const RoundTrips& trips) {
    // Upper edges in ms; the last bar holds replies slower than the window
    // (possible when a reply comes in pieces, each within the window).
    const std::vector<double> edges{1, 2, 4, 6, 8, replyWindowMs};
    std::vector<HistogramBar> bars;
    double lower = 0;
    for (double edge : edges) {
        bars.push_back({lower == 0 ? "< " + std::to_string(static_cast<int>(edge)) + " ms"
                                   : std::to_string(static_cast<int>(lower)) + "-" +
                                         std::to_string(static_cast<int>(edge)) + " ms",
                        0});
        lower = edge;
    }
    bars.push_back({">= " + std::to_string(replyWindowMs) + " ms", 0});
    for (double ms : trips.answeredMs) {
        size_t bar = 0;
        while (bar < edges.size() && ms >= edges[bar])
            ++bar;
        ++bars[bar].count;
    }
    bars.push_back({"no reply", trips.silent});
    return bars;
}
