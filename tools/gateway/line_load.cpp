// The line time a bus's points need.
#include "line_load.hpp"

#include <algorithm>

#include "line_rate.hpp"
#include "tty_device.hpp"

namespace {
// Frame bytes without escapes: request address, command, check byte, END.
constexpr size_t requestBytes = 4;
// Reply header, check byte, END around the data.
constexpr size_t replyFrameBytes = 4;

size_t dataBytes(PointKind kind) {
    switch (kind) {
    case PointKind::byte:
        return 1;
    case PointKind::word:
        return 2;
    case PointKind::longValue:
        return 3;
    case PointKind::data:
        return 0;
    }
    return 0;
}

std::chrono::microseconds lineTime(const BusConfig& bus, size_t bytes) {
    return wireTime(bytes, lineBitRate(bus.speed), characterBits);
}

std::chrono::microseconds requestTime(const BusConfig& bus) {
    // A local echo hands the request back before the reply.
    return lineTime(bus, requestBytes * (bus.localEcho ? 2 : 1));
}
}  // namespace

std::chrono::microseconds answeredPollTime(const BusConfig& bus, const PointConfig& point) {
    return requestTime(bus) + lineTime(bus, replyFrameBytes + dataBytes(point.kind));
}

std::chrono::microseconds unansweredPollTime(const BusConfig& bus) {
    // After the silence the gateway keeps the line quiet for
    // quiet_after_dsc_ms, and the library for at least one more window.
    auto quiet = std::max(bus.quietAfterDscMs, replyWindowMs);
    return requestTime(bus) + std::chrono::milliseconds(replyWindowMs + quiet);
}

std::chrono::milliseconds offlinePollInterval(const BusConfig& bus, const DeviceConfig& device) {
    int first = device.points.empty() ? 0 : device.points.front().intervalMs;
    return std::chrono::milliseconds(std::max(first, bus.offlinePollMs));
}

double lineLoad(const BusConfig& bus) {
    using Seconds = std::chrono::duration<double>;
    double load = 0;
    for (const DeviceConfig& device : bus.devices) {
        if (device.points.empty())
            continue;
        double answering = 0;
        for (const PointConfig& point : device.points)
            answering += Seconds(answeredPollTime(bus, point)).count() /
                         Seconds(std::chrono::milliseconds(point.intervalMs)).count();
        double away = Seconds(unansweredPollTime(bus)).count() /
                      Seconds(offlinePollInterval(bus, device)).count();
        load += std::max(answering, away);
    }
    return load;
}
