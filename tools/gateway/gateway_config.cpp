// Names of the kinds, as the configuration writes them, and the arguments
// a command of each kind can take, and when two MQTT settings are one.
#include "gateway_config.hpp"

#include <tuple>

#include "base_rs485.hpp"

// Maps kinds to fixed strings and argument limits, and compares MQTT settings field by field; the
// switches have no default, so a value outside the enumerators ends in an empty name or 0..0.
const char* pointKindName(PointKind kind) {
    switch (kind) {
    case PointKind::byte:
        return "byte";
    case PointKind::word:
        return "word";
    case PointKind::longValue:
        return "long";
    case PointKind::data:
        return "data";
    }
    return "";
}

const char* commandKindName(CommandKind kind) {
    switch (kind) {
    case CommandKind::simple:
        return "simple";
    case CommandKind::byte:
        return "byte";
    case CommandKind::word:
        return "word";
    case CommandKind::data:
        return "data";
    }
    return "";
}

ArgumentRange argumentRange(CommandKind kind) {
    switch (kind) {
    case CommandKind::simple:
        return {};
    case CommandKind::byte:
        // From the lowest signed to the highest unsigned value: -56 and 200 both fit and are the
        // same byte, 0xC8.
        return {-128, 255};
    case CommandKind::word:
        return {-32768, 65535};
    case CommandKind::data:
        return {0, static_cast<long long>(BaseRS485::maxSendDataLength)};
    }
    return {};
}

bool sameConnection(const MqttConfig& a, const MqttConfig& b) {
    // A field missing from this tuple can change without a reload reconnecting. passwordFile is
    // left out because the password read from it is compared.
    auto settings = [](const MqttConfig& c) {
        return std::tie(c.host, c.port, c.prefix, c.qos, c.retain, c.username, c.password, c.tlsCa,
                        c.tlsCert, c.tlsKey, c.keepaliveS, c.queueLimit, c.homeAssistant,
                        c.homeAssistantPrefix, c.tlsFilesStamp);
    };
    return settings(a) == settings(b);
}
