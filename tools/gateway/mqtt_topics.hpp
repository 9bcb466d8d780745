// The topic names of one gateway: <prefix>/<gateway>/<bus>/<device>/...
#pragma once

#include <string>

#include "gateway_config.hpp"

class MqttTopics {
public:
    MqttTopics(const std::string& prefix, const std::string& gateway)
        : base(prefix + "/" + gateway) {}

    std::string status() const { return base + "/status"; }
    // The Home Assistant discovery topics last published, retained, so the
    // next start can delete those of removed points and commands.
    std::string discovery() const { return base + "/discovery"; }
    std::string device(const BusConfig& bus, const DeviceConfig& device) const {
        return base + "/" + bus.name + "/" + device.name;
    }
    std::string point(const BusConfig& bus, const DeviceConfig& dev, const PointConfig& p) const {
        return device(bus, dev) + "/" + p.name;
    }
    // Why a poll failed; the point's own topic keeps its last value.
    std::string error(const BusConfig& bus, const DeviceConfig& dev, const PointConfig& p) const {
        return point(bus, dev, p) + "/error";
    }
    std::string availability(const BusConfig& bus, const DeviceConfig& dev) const {
        return device(bus, dev) + "/availability";
    }
    std::string set(const BusConfig& bus, const DeviceConfig& dev, const CommandConfig& c) const {
        return device(bus, dev) + "/" + c.name + "/set";
    }
    std::string result(const BusConfig& bus, const DeviceConfig& dev,
                       const CommandConfig& c) const {
        return device(bus, dev) + "/" + c.name + "/result";
    }

private:
    std::string base;
};
