// Errors are counted by what went wrong: no reply, late, damaged, stray,
// collision, and every signal other than those that mean a send was done, by name.
#include "capture_summary.hpp"

#include <cstdio>

#include "base_rs485.hpp"
#include "send_answers.hpp"
#include "signal_table.hpp"

namespace {
// Turns captured exchanges into counts per address. The add method files an exchange under its
// address, or under -1 when it has none, raising its error kinds and, if it was timed, one latency
// bucket; stream frames go into a single total instead. Both json and text read these tallies
// without changing them, so either can be called at any point of a capture.
constexpr int noAddress = -1;

// Index 0 gives "<=0.5ms"; index 5, one past the bounds, gives ">10ms".
std::string bucketName(size_t index, const std::array<double, 5>& bounds) {
    char text[32];
    if (index < bounds.size())
        std::snprintf(text, sizeof text, "<=%gms", bounds[index]);
    else
        std::snprintf(text, sizeof text, ">%gms", bounds.back());
    return text;
}
}  // namespace

// One exchange can raise several kinds: a late and damaged reply counts under both, so an address
// may show more errors than exchanges.
void CaptureSummary::add(const CapturedExchange& exchange) {
    if (exchange.kind == "stream") {
        ++streamFrames;
        return;
    }
    // The lookup creates an empty tally at an address's first exchange, so the output lists just
    // the addresses that were heard.
    Tally& tally = addresses[exchange.address ? static_cast<int>(*exchange.address) : noAddress];
    ++tally.exchanges;
    if (exchange.isRequest && exchange.reply == CapturedExchange::Reply::None)
        ++tally.errors["no reply"];
    if (exchange.late)
        ++tally.errors["late"];
    if (exchange.damaged)
        ++tally.errors["damaged"];
    if (exchange.stray)
        ++tally.errors["stray"];
    if (exchange.collision)
        ++tally.errors["collision"];
    // The reply type is tested first because signal stays 0 in an exchange that got no signal.
    if (exchange.reply == CapturedExchange::Reply::Signal &&
        sendOutcome(exchange.signal) != BaseRS485::DONE)
        ++tally.errors[Signal::abbrev(exchange.signal)];
    if (exchange.latencyUs) {
        double ms = static_cast<double>(*exchange.latencyUs) / 1000;
        size_t bucket = 0;
        // Bounds are inclusive: 2000 us is 2 ms and lands in bucket 2, 2001 us in bucket 3. A
        // reply of 12 ms passes all five bounds and stops at bucket 5, the open one.
        while (bucket < bucketBoundsMs.size() && ms > bucketBoundsMs[bucket])
            ++bucket;
        ++tally.latencies[bucket];
    }
}

nlohmann::json CaptureSummary::json() const {
    nlohmann::json out = nlohmann::json::object();
    nlohmann::json perAddress = nlohmann::json::array();
    for (const auto& [address, tally] : addresses) {
        // Buckets in order, the last one open-ended.
        nlohmann::json histogram = nlohmann::json::array();
        for (size_t i = 0; i < tally.latencies.size(); ++i)
            histogram.push_back(
                {{"up_to_ms", i < bucketBoundsMs.size() ? nlohmann::json(bucketBoundsMs[i])
                                                        : nlohmann::json(nullptr)},
                 {"count", tally.latencies[i]}});
        perAddress.push_back(
            {{"address", address == noAddress ? nlohmann::json(nullptr) : nlohmann::json(address)},
             {"exchanges", tally.exchanges},
             {"errors", tally.errors},
             {"latency", histogram}});
    }
    out["addresses"] = perAddress;
    out["stream_frames"] = streamFrames;
    return out;
}

std::string CaptureSummary::text() const {
    std::string out;
    for (const auto& [address, tally] : addresses) {
        long long errors = 0;
        std::string kinds;
        for (const auto& [kind, count] : tally.errors) {
            errors += count;
            kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(count);
        }
        out += (address == noAddress ? std::string("no address")
                                     : "address " + std::to_string(address)) +
               ": " + std::to_string(tally.exchanges) + " exchanges, " + std::to_string(errors) +
               " errors" + (kinds.empty() ? "" : " (" + kinds + ")") + "\n  latency";
        for (size_t i = 0; i < tally.latencies.size(); ++i)
            out += " " + bucketName(i, bucketBoundsMs) + " " + std::to_string(tally.latencies[i]);
        out += "\n";
    }
    if (streamFrames > 0)
        out += "stream frames: " + std::to_string(streamFrames) + "\n";
    // Still empty only if there was neither an address block nor a stream frame.
    if (out.empty())
        out = "nothing heard\n";
    return out;
}
