// What a configuration file describes, checked whole: the gateway, its
// outputs, and each bus with its devices, points and commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class PointKind { byte, word, longValue, data };
enum class CommandKind { simple, byte, word, data };

struct PointConfig {
    std::string name;
    PointKind kind = PointKind::word;
    int command = 0;
    int intervalMs = 1000;
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    // For Home Assistant; empty: none.
    std::string deviceClass;
    std::string stateClass;
};

struct CommandConfig {
    std::string name;
    CommandKind kind = CommandKind::simple;
    int command = 0;  // unused for data: a data request carries its length instead
    // The argument's range; for data, the number of bytes.
    long long min = 0;
    long long max = 0;
};

struct DeviceConfig {
    std::string name;
    int address = 0;
    std::vector<PointConfig> points;
    std::vector<CommandConfig> commands;
};

struct BusConfig {
    std::string name;
    std::string port;
    int speed = 115;
    bool localEcho = false;
    // A data reply must carry the request's address and command id; off for
    // devices that do not echo them.
    bool strictReplyHeader = true;
    int quietAfterDscMs = 30;
    int retries = 1;
    int busyWaitMs = 50;
    int offlineAfter = 3;
    // An offline device is asked whether it is back at most this often.
    int offlinePollMs = 1000;
    std::vector<DeviceConfig> devices;
};

struct MqttConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string prefix = "tarvex";
    int qos = 1;
    bool retain = true;
    std::string username;
    std::string passwordFile;
    // Read from passwordFile; never printed or logged.
    std::string password;
    std::string tlsCa;
    std::string tlsCert;
    std::string tlsKey;
    // A broker that stops answering is noticed within one keepalive while
    // messages wait for acknowledgement, within two otherwise.
    int keepaliveS = 10;
    size_t queueLimit = 10000;
    bool homeAssistant = false;
    std::string homeAssistantPrefix = "homeassistant";
    // When and how large the TLS files were at load, so that a reload after
    // a certificate was replaced connects again.
    std::string tlsFilesStamp;
};

// Whether a link made for `a` serves `b` as it is: every setting the same.
bool sameConnection(const MqttConfig& a, const MqttConfig& b);

struct PrometheusConfig {
    std::string host = "127.0.0.1";
    int port = 9485;
};

struct GatewayConfig {
    std::string name;
    bool jsonLines = true;
    std::optional<MqttConfig> mqtt;
    std::optional<PrometheusConfig> prometheus;
    std::vector<BusConfig> buses;
};

const char* pointKindName(PointKind kind);
const char* commandKindName(CommandKind kind);

// What a command of `kind` can take at all: a byte or word argument is read
// signed or unsigned, a data command counts its bytes; a simple one takes
// nothing (0..0).
struct ArgumentRange {
    long long lowest = 0;
    long long highest = 0;
};
ArgumentRange argumentRange(CommandKind kind);
