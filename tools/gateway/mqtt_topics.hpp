// The topic names of one gateway: <prefix>/<gateway>/<bus>/<device>/...
#pragma once

#include <string>

#include "gateway_config.hpp"

class MqttTopics {
public:
    MqttTopics(const std::string& prefix, const std::string& gateway)
        : base(prefix + "/" + gateway) {}

    std::string status() const { return base + "/status"; }
    std::string device(const BusConfig& bus, const DeviceConfig& device) const {
        return base + "/" + bus.name + "/" + device.name;
    }
    std::string point(const BusConfig& bus, const DeviceConfig& dev, const PointConfig& p) const {
        return device(bus, dev) + "/" + p.name;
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
