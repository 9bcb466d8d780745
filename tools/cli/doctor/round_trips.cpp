// Timing a series of exchanges with one device against the reply window.
#include "round_trips.hpp"

#include <chrono>

#include "refused_reply.hpp"
#include "signal_text.hpp"
#include "stop_request.hpp"
#include "tty_device.hpp"

void timeRoundTrips(Bus& bus, RequestKind kind, unsigned address, int command, int count,
                    RoundTrips& trips, const LineWatch& line) {
    int silencesInARow = 0;
    for (int i = 0; i < count; ++i) {
        throwIfStopRequested();
        // The library lets an unsettled line fall quiet before it sends (a
        // new object's too): that wait is doctor's, not the device's time.
        line.settle();
        auto start = std::chrono::steady_clock::now();
        try {
            runRequest(bus, kind, address, command);
        } catch (const BaseRS485::ErrSignal& signal) {
            if (isSilence(signal)) {
                ++trips.done;
                ++trips.silent;
                if (auto late = line.lateReply(start)) {
                    trips.lateMs.push_back(*late);
                    silencesInARow = 0;
                } else if (++silencesInARow == silencesBeforeGivingUp) {
                    // More requests would only be answered, if ever, while
                    // later ones wait: no reply could be told from another.
                    trips.gaveUp = i + 1 < count;
                    return;
                }
                continue;
            }
            silencesInARow = 0;
            ++trips.refusals[signal.what()];
            if (isBrokenReply(signal)) {
                ++trips.done;
                ++trips.broken;
                continue;
            }
        }
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        ++trips.done;
        silencesInARow = 0;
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
    bars.push_back({"broken", trips.broken});
    bars.push_back({"no reply", trips.silent});
    return bars;
}
