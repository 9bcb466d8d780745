// How much of a bus line's time its points need at the least, counted with
// the library's own speeds and wire times, and with the cost of a device
// that stops answering.
#pragma once

#include <chrono>

#include "gateway_config.hpp"

// Line time of one answered poll of `point`, without any wait for the
// device: the least any poll can take.
std::chrono::microseconds answeredPollTime(const BusConfig& bus, const PointConfig& point);

// What one unanswered poll costs the bus: the request, the reply window and
// the quiet wait after it, during which nothing else can be sent.
std::chrono::microseconds unansweredPollTime(const BusConfig& bus);

// How often an offline device is asked again whether it is back: through
// its first point, at that point's interval but not more often than the
// bus's offline_poll_ms.
std::chrono::milliseconds offlinePollInterval(const BusConfig& bus, const DeviceConfig& device);

// The share of the line that the bus needs when each device does whichever
// costs more, answering every point or being away; above 1 no schedule
// keeps every interval.
double lineLoad(const BusConfig& bus);
