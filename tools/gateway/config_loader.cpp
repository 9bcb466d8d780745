// Reads and checks a configuration file whole, before anything is opened.
#include "config_loader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "config_error.hpp"
#include "exchange.hpp"
#include "home_assistant_ids.hpp"
#include "line_load.hpp"
#include "number_text.hpp"
#include "shown_text.hpp"
#include "speed_text.hpp"
#include "toml_table_reader.hpp"

namespace {
// A configuration is a few kilobytes; the limit keeps /dev/zero from filling memory.
constexpr std::streamsize maxFileBytes = 1 << 20;
// A password file holds one line.
constexpr std::streamsize maxPasswordBytes = 4096;

// Reads at most one byte more than the limit, which tells a file of exactly `limit` bytes from a
// longer one. It does not ask for the size first, so it also holds for devices and pipes, which
// report none.
std::string readLimited(const std::string& path, std::streamsize limit, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + what + " " + path + ": " + std::strerror(errno));
    std::string content(static_cast<size_t>(limit) + 1, '\0');
    in.read(content.data(), limit + 1);
    // Reaching the end early sets only the eof and fail bits, so a short file is no error here.
    if (in.bad())
        throw std::runtime_error("cannot read " + what + " " + path + ": " + std::strerror(errno));
    if (in.gcount() > limit)
        throw std::runtime_error(what + " " + path + " is larger than " + std::to_string(limit) +
                                 " bytes");
    content.resize(static_cast<size_t>(in.gcount()));
    return content;
}

// Names become topic levels, label values and identifiers, so they keep to
// characters that mean nothing in any of them.
bool isPlainName(const std::string& name) {
    // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can
    // be.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

std::string shown(const std::string& text) {
    return shownText(text, true);
}

// Shared by gateway, buses, devices, points and commands, so one rule holds for all of them;
// `what` only words the message.
std::string readName(TomlTableReader& reader, const std::string& what) {
    std::string name = reader.requiredText("name");
    if (!isPlainName(name))
        reader.failAt("name", what + " name " + shown(name) +
                                  " must be 1 to 64 letters, digits, '_', '-' or '.'");
    return name;
}

std::string hostName() {
    // The buffer is zeroed and one byte is held back, because gethostname may cut a long name
    // without ending it.
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0')
        return "gateway";
    std::string name(buffer);
    // A host name with a domain keeps its first label.
    return name.substr(0, name.find('.'));
}

// The host's name is set before looking for the table, so it also serves when [gateway] is there
// but has no 'name'.
void readGateway(TomlTableReader& root, GatewayConfig& config) {
    const toml::table* table = root.table("gateway");
    config.name = hostName();
    if (!table)
        return;
    TomlTableReader reader(*table, root.file(), "[gateway]");
    if (table->contains("name"))
        config.name = readName(reader, "the gateway");
    reader.finish();
}

// Accepts "site/tarvex"; refuses "", "/site", "site/", "site//tarvex" and "site/+". The wildcards
// '+' and '#' are not allowed in a topic that is published to.
bool validPrefix(const std::string& prefix) {
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string::npos)
        return false;
    return std::none_of(prefix.begin(), prefix.end(),
                        [](char c) { return c == '+' || c == '#' || c == '\0'; });
}

// Returns an empty string for an absent key and refuses an empty value, so the callers can take
// empty to mean "not configured".
std::string readFileKey(TomlTableReader& reader, const std::string& key) {
    auto path = reader.text(key);
    if (!path)
        return {};
    // A NUL would end the path early in the C calls, and a different file would be opened than the
    // one written.
    if (path->empty() || path->find('\0') != std::string::npos)
        reader.failAt(key, "'" + key + "' must name a file");
    return *path;
}

// A file the configuration names, opened as the gateway will open it, so
// that --check and the start say which key and file are wrong rather than
// the TLS library later ("Invalid function arguments provided").
void checkReadable(TomlTableReader& reader, const std::string& key, const std::string& path,
                   std::string& stamp) {
    if (path.empty())
        return;
    std::ifstream file(path, std::ios::binary);
    struct stat status {};
    if (!file || stat(path.c_str(), &status) != 0)
        reader.failAt(key,
                      "'" + key + "' in [mqtt]: cannot read " + path + ": " + std::strerror(errno));
    // Opening a directory for reading can succeed, so the type is checked separately.
    if (!S_ISREG(status.st_mode))
        reader.failAt(key, "'" + key + "' in [mqtt]: " + path + " is not a file");
    // Modification time and size go into the stamp, so replacing a file under the same path
    // normally shows as a change although the configuration's text is the same.
    stamp += std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
             ":" + std::to_string(status.st_size) + " ";
}

// Without the table config.mqtt stays unset, which readOutput and loadConfig take to mean that
// there is no broker.
void readMqtt(TomlTableReader& root, GatewayConfig& config) {
    const toml::table* table = root.table("mqtt");
    if (!table)
        return;
    TomlTableReader reader(*table, root.file(), "[mqtt]");
    MqttConfig mqtt;
    mqtt.host = reader.text("host").value_or(mqtt.host);
    if (mqtt.host.empty())
        reader.failAt("host", "'host' in [mqtt] must not be empty");
    mqtt.tlsCa = readFileKey(reader, "tls_ca");
    mqtt.tlsCert = readFileKey(reader, "tls_cert");
    mqtt.tlsKey = readFileKey(reader, "tls_key");
    // Compares whether each is empty: both given or both absent passes, just one fails.
    if (mqtt.tlsCert.empty() != mqtt.tlsKey.empty())
        reader.failHere("'tls_cert' and 'tls_key' in [mqtt] go together");
    if (!mqtt.tlsCert.empty() && mqtt.tlsCa.empty())
        reader.failHere("'tls_cert' needs 'tls_ca' in [mqtt]: TLS is on when tls_ca is given");
    // The default port follows from tls_ca, 8883 with it and 1883 without, so that key has to be
    // read first. A port that is written wins either way.
    mqtt.port = static_cast<int>(
        reader.integer("port", 1, 65535).value_or(mqtt.tlsCa.empty() ? 1883 : 8883));
    mqtt.prefix = reader.text("prefix").value_or(mqtt.prefix);
    if (!validPrefix(mqtt.prefix))
        reader.failAt("prefix",
                      "'prefix' in [mqtt] must be topic levels without '+', '#' or "
                      "empty levels, such as \"tarvex\" or \"site/tarvex\"");
    mqtt.qos = static_cast<int>(reader.integer("qos", 0, 2).value_or(mqtt.qos));
    mqtt.retain = reader.boolean("retain").value_or(mqtt.retain);
    mqtt.username = reader.text("username").value_or("");
    mqtt.passwordFile = readFileKey(reader, "password_file");
    if (!mqtt.passwordFile.empty() && mqtt.username.empty())
        reader.failAt("password_file", "'password_file' in [mqtt] needs 'username'");
    mqtt.keepaliveS =
        static_cast<int>(reader.integer("keepalive_s", 5, 3600).value_or(mqtt.keepaliveS));
    // At least one: a reading waits in the queue while it is being sent.
    mqtt.queueLimit =
        static_cast<size_t>(reader.integer("queue_limit", 1, 10000000).value_or(10000));
    mqtt.homeAssistant = reader.boolean("homeassistant").value_or(false);
    // The four files add to one stamp in this fixed order, so equal files give equal stamps. Files
    // that are not configured add nothing.
    for (const auto& [key, path] :
         {std::pair<const char*, const std::string&>{"tls_ca", mqtt.tlsCa},
          {"tls_cert", mqtt.tlsCert},
          {"tls_key", mqtt.tlsKey},
          {"password_file", mqtt.passwordFile}})
        checkReadable(reader, key, path, mqtt.tlsFilesStamp);
    mqtt.homeAssistantPrefix = reader.text("homeassistant_prefix").value_or("homeassistant");
    if (!validPrefix(mqtt.homeAssistantPrefix))
        reader.failAt("homeassistant_prefix",
                      "'homeassistant_prefix' in [mqtt] must be topic levels without '+' or '#'");
    reader.finish();
    // Stored only once the whole table has been checked.
    config.mqtt = mqtt;
}

void readPrometheus(TomlTableReader& root, GatewayConfig& config) {
    const toml::table* table = root.table("prometheus");
    if (!table)
        return;
    TomlTableReader reader(*table, root.file(), "[prometheus]");
    PrometheusConfig prometheus;
    // Without 'listen' the defaults of PrometheusConfig stay; the table's presence alone sets
    // config.prometheus.
    if (auto listen = reader.text("listen")) {
        // host:port, or [v6 address]:port
        size_t colon = listen->rfind(':');
        // Splitting at the last colon keeps a v6 address whole: "[::1]:9485" gives "[::1]" and
        // "9485", and the brackets come off next. Without a colon the host is empty and the value
        // is refused below.
        std::string host = colon == std::string::npos ? "" : listen->substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        auto port =
            colon == std::string::npos ? std::nullopt : parseNumber(listen->substr(colon + 1));
        // Tests `port` before reading it, because text that is not a number gives no value.
        if (host.empty() || !port || *port < 0 || *port > 65535)
            reader.failAt("listen",
                          "'listen' in [prometheus] must be HOST:PORT, such as "
                          "\"127.0.0.1:9485\" (port 0 takes a free one)");
        prometheus.host = host;
        prometheus.port = static_cast<int>(*port);
    }
    reader.finish();
    config.prometheus = prometheus;
}

void readOutput(TomlTableReader& root, GatewayConfig& config) {
    // Readings go to JSON lines by default only when there is no broker, so readMqtt must have run
    // before this.
    config.jsonLines = !config.mqtt;
    const toml::table* table = root.table("output");
    if (!table)
        return;
    TomlTableReader reader(*table, root.file(), "[output]");
    config.jsonLines = reader.boolean("json_lines").value_or(config.jsonLines);
    reader.finish();
}

// The keys are the spellings in the file. The choices named in the error message are passed to
// readKind separately, so a new kind must be added in both places.
const std::map<std::string, PointKind> pointKinds = {{"byte", PointKind::byte},
                                                     {"word", PointKind::word},
                                                     {"long", PointKind::longValue},
                                                     {"data", PointKind::data}};
const std::map<std::string, CommandKind> commandKinds = {{"simple", CommandKind::simple},
                                                         {"byte", CommandKind::byte},
                                                         {"word", CommandKind::word},
                                                         {"data", CommandKind::data}};

template <typename Kind>
Kind readKind(TomlTableReader& reader, const std::map<std::string, Kind>& kinds,
              const std::string& what, const std::string& choices) {
    std::string text = reader.requiredText("kind");
    auto found = kinds.find(text);
    // failAt must not return here: past this point `found` is read as a real entry.
    if (found == kinds.end())
        reader.failAt("kind", "'kind' of " + what + " must be " + choices + ", not " + shown(text));
    return found->second;
}

// Home Assistant's classes, passed on as written: its list of device
// classes grows with every release.
void readHomeAssistantClasses(TomlTableReader& reader, PointConfig& point) {
    point.deviceClass = reader.text("device_class").value_or("");
    if (!point.deviceClass.empty() &&
        !std::all_of(point.deviceClass.begin(), point.deviceClass.end(), [](char c) {
            // Only the form is checked, so a misspelt class in lower case passes. Digits and
            // hyphens are refused.
            return std::islower(static_cast<unsigned char>(c)) || c == '_';
        }))
        reader.failAt("device_class",
                      "'device_class' of a point is a Home Assistant device "
                      "class in lower case, such as \"energy\"");
    bool data = point.kind == PointKind::data;
    // A numeric point without the key becomes a measurement, while an explicit "" stays empty;
    // value_or replaces only an absent key.
    point.stateClass = reader.text("state_class").value_or(data ? "" : "measurement");
    if (data && !point.stateClass.empty())
        reader.failAt("state_class", "a data point gives text; 'state_class' does not apply");
    // "" leaves it out, for a number that is no measurement, such as a state code.
    if (!data && !point.stateClass.empty() && point.stateClass != "measurement" &&
        point.stateClass != "total" && point.stateClass != "total_increasing")
        reader.failAt("state_class",
                      "'state_class' of a point must be measurement, total, "
                      "total_increasing or \"\" (none)");
}

// The raw values a point of `kind` can give: a word or long read either
// way, signed or not.
std::pair<double, double> rawRange(PointKind kind) {
    // Each range joins the signed and the unsigned reading. A word goes from -32768, the lowest
    // signed value, to 65535, the highest unsigned one; a long does the same with 24 bits.
    switch (kind) {
    case PointKind::byte:
        return {0, 255};
    case PointKind::word:
        return {-32768, 65535};
    case PointKind::longValue:
        return {-8388608, 16777215};
    case PointKind::data:
        break;
    }
    // Harmless for a data point: readPoint has already insisted on scale 1 and offset 0, so the
    // overflow check passes.
    return {0, 0};
}

// Every raw value must scale to a number a reading can hold: past the
// largest double a value would be published as null.
void checkScaledRange(TomlTableReader& reader, const PointConfig& point) {
    // The two ends are enough, since scaling is linear and no value between them gets further from
    // zero than the larger of the two. A scale of 1e304 passes for a byte (255e304 is 2.55e306)
    // but fails for a word (65535e304 is about 6.6e308).
    auto [lowest, highest] = rawRange(point.kind);
    for (double raw : {lowest, highest}) {
        std::ostringstream text;
        text << "the values of point \"" << point.name << "\" overflow: raw " << raw << " * "
             << point.scale;
        // The product is tested before the offset is added, so that the error names the key that
        // causes it. An infinite scale would fail as well, because isfinite also refuses
        // not-a-number.
        if (!std::isfinite(raw * point.scale))
            reader.failAt("scale", text.str() +
                                       " is beyond the largest number a reading holds "
                                       "(about 1.8e308); make 'scale' smaller");
        text << " + " << point.offset;
        if (!std::isfinite(raw * point.scale + point.offset))
            reader.failAt("offset", text.str() +
                                        " is beyond the largest number a reading holds "
                                        "(about 1.8e308); make 'offset' smaller");
    }
}

PointConfig readPoint(TomlTableReader& reader) {
    PointConfig point;
    point.name = readName(reader, "a point");
    // Reserved for points only; the same name for a command is not refused here.
    if (point.name == "availability")
        reader.failAt("name",
                      "a point cannot be named \"availability\": that topic holds the "
                      "device's state");
    // Read early because the checks of scale, offset and state class depend on the kind.
    point.kind = readKind(reader, pointKinds, "a point", "byte, word, long or data");
    point.command = static_cast<int>(reader.requiredInteger("command", 0, 255));
    // At least 1 ms: the worker divides by the interval to count missed deadlines and adds it in a
    // loop to skip them, so zero would break both.
    point.intervalMs = static_cast<int>(reader.integer("interval_ms", 1, 86400000).value_or(1000));
    point.scale = reader.number("scale").value_or(1.0);
    point.offset = reader.number("offset").value_or(0.0);
    if (point.kind == PointKind::data && (point.scale != 1.0 || point.offset != 0.0))
        reader.failHere("a data point gives bytes; 'scale' and 'offset' do not apply");
    checkScaledRange(reader, point);
    point.unit = reader.text("unit").value_or("");
    readHomeAssistantClasses(reader, point);
    reader.finish();
    return point;
}

CommandConfig readCommand(TomlTableReader& reader) {
    CommandConfig command;
    command.name = readName(reader, "a command");
    command.kind = readKind(reader, commandKinds, "a command", "simple, byte, word or data");
    if (command.kind == CommandKind::data) {
        // Tests whether the key is there, not its value: an optional holding 0 is still true, so
        // `command = 0` is refused too.
        if (reader.integer("command", 0, 255))
            reader.failAt("command",
                          "a data command has no command id: its request is the "
                          "address, the length and the bytes");
    } else {
        command.command = static_cast<int>(reader.requiredInteger("command", 0, 255));
    }
    ArgumentRange possible = argumentRange(command.kind);
    if (command.kind == CommandKind::simple) {
        // As above, even `min = 0` is refused, because its presence is what counts.
        if (reader.integer("min", 0, 0) || reader.integer("max", 0, 0))
            reader.failHere("a simple command takes no argument, so no 'min' or 'max'");
    } else {
        // Unset, the range is the unsigned one: what a device's register holds.
        command.min = reader.integer("min", possible.lowest, possible.highest).value_or(0);
        // Each bound falls back on its own. A 'max' below zero needs a 'min' as well, since an
        // absent 'min' is 0 and the check below would fail.
        command.max =
            reader.integer("max", possible.lowest, possible.highest).value_or(possible.highest);
        if (command.min > command.max)
            reader.failAt("max", "'max' of command \"" + command.name + "\" is below its 'min'");
    }
    reader.finish();
    return command;
}

// Reads each table of `key` with `read`; points and commands share one set
// of names, since their topics and ids sit side by side.
template <typename Item, typename Read>
void readItems(TomlTableReader& reader, const std::string& key, const std::string& device,
               std::set<std::string>& names, std::vector<Item>& items, Read read) {
    // Tables are handled in file order, so a duplicate is reported at the second one. The item is
    // added before its name is checked, which does no harm because a failure gives up the whole
    // configuration.
    for (const toml::table* table : reader.tables(key)) {
        TomlTableReader itemReader(*table, reader.file(),
                                   "a " + key + " of device \"" + device + "\"");
        items.push_back(read(itemReader));
        if (!names.insert(items.back().name).second)
            itemReader.failAt("name", "device \"" + device +
                                          "\" has a second point or command "
                                          "named \"" +
                                          items.back().name + "\"");
    }
}

DeviceConfig readDevice(TomlTableReader& reader) {
    DeviceConfig device;
    device.name = readName(reader, "a device");
    device.address = static_cast<int>(reader.requiredInteger("address", 0, 255));
    // One set for both calls below, so a command cannot take the name of a point of the same
    // device. Other devices may use the name again.
    std::set<std::string> names;
    readItems(reader, "point", device.name, names, device.points, readPoint);
    readItems(reader, "command", device.name, names, device.commands, readCommand);
    reader.finish();
    return device;
}

// Resolves symbolic links, so that a /dev/serial/by-id name and the /dev/ttyUSB0 it leads to count
// as one port. The weak form also takes a path that does not exist yet, such as an unplugged
// adapter; on an error the text is compared as written.
std::string canonicalPort(const std::string& port) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(port, error);
    return error ? port : canonical.string();
}

void checkLineLoad(TomlTableReader& reader, const BusConfig& bus) {
    // The load is a share of the line's time: 1.25 is reported as 1250 ms needed per second.
    // Exactly 1.0 still passes.
    double load = lineLoad(bus);
    if (load > 1.0) {
        std::ostringstream text;
        text << std::fixed;
        text.precision(0);
        text << "the points of bus \"" << bus.name << "\" need " << load * 1000
             << " ms of line time per second at ";
        text.precision(1);
        text << lineBitRate(bus.speed) / 1000.0
             << " kbit/s, more than the line has (a device that does not answer costs "
             << std::chrono::duration_cast<std::chrono::milliseconds>(unansweredPollTime(bus))
                    .count()
             << " ms each offline_poll_ms); lengthen their interval_ms";
        reader.failHere(text.str());
    }
}

BusConfig readBus(TomlTableReader& reader) {
    BusConfig bus;
    bus.name = readName(reader, "a bus");
    bus.port = reader.requiredText("port");
    if (bus.port.empty() || bus.port.find('\0') != std::string::npos)
        reader.failAt("port", "'port' of bus \"" + bus.name + "\" must name a terminal");
    bus.speed = static_cast<int>(reader.integer("speed", 0, 100000).value_or(115));
    // The bounds above are only coarse. A bit rate of 0 marks a speed the line does not have, and
    // it must be caught before checkLineLoad uses the rate.
    if (lineBitRate(bus.speed) == 0)
        reader.failAt("speed", "'speed' of bus \"" + bus.name + "\" must be " + nominalSpeedText() +
                                   " (kbit/s)");
    bus.localEcho = reader.boolean("local_echo").value_or(false);
    std::string replyHeader = reader.text("reply_header").value_or("strict");
    if (replyHeader != "strict" && replyHeader != "lenient")
        reader.failAt("reply_header", "'reply_header' of bus \"" + bus.name +
                                          "\" must be \"strict\" or \"lenient\", not " +
                                          shown(replyHeader));
    bus.strictReplyHeader = replyHeader == "strict";
    bus.quietAfterDscMs =
        static_cast<int>(reader.integer("quiet_after_dsc_ms", 0, 10000).value_or(30));
    // The worker uses this number twice, on separate counts: for lost replies, repeated at once,
    // and for busy answers, repeated after busy_wait_ms. With 0 neither is repeated.
    bus.retries = static_cast<int>(reader.integer("retries", 0, 10).value_or(1));
    bus.busyWaitMs = static_cast<int>(reader.integer("busy_wait_ms", 0, 60000).value_or(50));
    // At least 1: the worker compares failures >= offlineAfter, so 0 would make every device count
    // as offline from the start.
    bus.offlineAfter = static_cast<int>(reader.integer("offline_after", 1, 1000).value_or(3));
    bus.offlinePollMs =
        static_cast<int>(reader.integer("offline_poll_ms", 1, 86400000).value_or(1000));
    std::map<std::string, bool> names;
    std::map<int, std::string> addresses;
    for (const toml::table* table : reader.tables("device")) {
        TomlTableReader deviceReader(*table, reader.file(), "a device of bus \"" + bus.name + "\"");
        DeviceConfig device = readDevice(deviceReader);
        if (!names.emplace(device.name, true).second)
            deviceReader.failAt("name", "bus \"" + bus.name + "\" has a second device named \"" +
                                            device.name + "\"");
        // emplace leaves an existing entry as it is, so `other` is then the earlier device with
        // this address and the message can name both.
        auto [other, fresh] = addresses.emplace(device.address, device.name);
        if (!fresh)
            deviceReader.failAt("address", "devices \"" + other->second + "\" and \"" +
                                               device.name + "\" of bus \"" + bus.name +
                                               "\" have the same address " +
                                               std::to_string(device.address));
        bus.devices.push_back(std::move(device));
    }
    // Comes after the loop because the load is the sum over all devices of the bus.
    checkLineLoad(reader, bus);
    reader.finish();
    return bus;
}

// Checks what must be unique across buses: the name and the port. Device names and addresses are
// compared within one bus only, so two buses may both have a device at address 1.
void readBuses(TomlTableReader& root, GatewayConfig& config) {
    std::map<std::string, std::string> ports;
    std::map<std::string, bool> names;
    for (const toml::table* table : root.tables("bus")) {
        TomlTableReader reader(*table, root.file(), "a [[bus]]");
        BusConfig bus = readBus(reader);
        if (!names.emplace(bus.name, true).second)
            reader.failAt("name", "a second bus named \"" + bus.name + "\"");
        // Keyed by the resolved path, while the message shows the port as the user wrote it.
        auto [other, fresh] = ports.emplace(canonicalPort(bus.port), bus.name);
        if (!fresh)
            reader.failAt("port", "buses \"" + other->second + "\" and \"" + bus.name +
                                      "\" use the same port " + bus.port +
                                      "; one port has one owner");
        config.buses.push_back(std::move(bus));
    }
    if (config.buses.empty())
        root.failHere("the configuration needs at least one [[bus]]");
}

// As ssh does with keys: a secret that every user can read is no secret.
void checkPasswordMode(const std::string& path) {
    struct stat status {};
    // Only the read bit for others counts: mode 0640 passes and 0644 is refused. A file whose
    // status cannot be had passes here; readPassword has read it just before.
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0)
        return;
    char mode[8];
    // The mask drops the file type bits and keeps the permissions, so the text is four octal
    // digits such as "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    throw std::runtime_error("password_file " + path + " can be read by every user (mode " + mode +
                             "): chmod o-r it");
}

// Runs only when a password file is configured, which also means that the [mqtt] table exists and
// can be dereferenced in the handler.
void readPassword(TomlTableReader& root, MqttConfig& mqtt) {
    if (mqtt.passwordFile.empty())
        return;
    try {
        std::string password = readLimited(mqtt.passwordFile, maxPasswordBytes, "password_file");
        // Keeps the first line without its line end, so "secret\n" and "secret\r\n" both give
        // "secret". Blanks are kept as part of the password.
        password = password.substr(0, password.find_first_of("\r\n"));
        if (password.empty())
            throw std::runtime_error("password_file " + mqtt.passwordFile + " is empty");
        checkPasswordMode(mqtt.passwordFile);
        mqtt.password = password;
    } catch (const std::runtime_error& error) {
        // A new reader on the same table lets the error point at the 'password_file' key, since
        // the reader in readMqtt is gone by now.
        TomlTableReader mqttReader(*root.table("mqtt"), root.file(), "[mqtt]");
        mqttReader.failAt("password_file", error.what());
    }
}
}  // namespace

// Returns a complete configuration or throws; a half-read one never gets out. The order of the
// steps matters in places: readOutput looks at what readMqtt found, and the last checks need the
// buses as well.
GatewayConfig loadConfig(const std::string& path) {
    std::string content;
    try {
        content = readLimited(path, maxFileBytes, "configuration");
    } catch (const std::runtime_error& error) {
        throw ConfigError(path, 0, 0, error.what());
    }
    toml::table document;
    try {
        document = toml::parse(content, path);
    } catch (const toml::parse_error& error) {
        // Syntax errors become ConfigError with the parser's own line and column, so callers
        // handle one type for both bad syntax and bad values.
        throw ConfigError(path, error.source().begin.line, error.source().begin.column,
                          std::string(error.description()));
    }
    TomlTableReader root(document, path, "the file");
    GatewayConfig config;
    readGateway(root, config);
    readMqtt(root, config);
    readPrometheus(root, config);
    readOutput(root, config);
    readBuses(root, config);
    root.finish();
    // Left until the buses are read, because the check is given the whole configuration along with
    // the document.
    if (config.mqtt && config.mqtt->homeAssistant)
        checkHomeAssistantIds(document, path, config);
    if (config.mqtt)
        readPassword(root, *config.mqtt);
    return config;
}
