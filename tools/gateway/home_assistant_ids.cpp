// Home Assistant ids of the gateway's devices and entities.
#include "home_assistant_ids.hpp"

#include <map>

#include "config_error.hpp"

namespace {
// Builds Home Assistant ids by joining the names of gateway, bus, device and entity with '_', and
// finds names whose ids clash. The gateway's name is escaped so that it stays distinct, while the
// other names only have '.' replaced, which can make two of them equal. checkHomeAssistantIds
// therefore builds the ids with the same functions as the discovery messages and claims each one,
// throwing ConfigError at the first repeat.
std::string idPart(const std::string& name) {
    std::string id = name;
    for (char& c : id)
        if (c == '.')
            c = '_';
    return id;
}

// The array must exist and hold a table at `index`; callers take the index from the configuration
// read from this same document.
const toml::table& tableAt(const toml::table& parent, const char* key, size_t index) {
    return *(*parent.get_as<toml::array>(key))[index].as_table();
}

// Remembers which name took an id, and refuses a second one.
class IdClaims {
public:
    IdClaims(std::string file, std::string kind) : file(std::move(file)), kind(std::move(kind)) {}

    void claim(const std::string& id, const std::string& owner, const toml::table& table) {
        // emplace leaves an existing entry alone, so `first` still names the earlier owner for the
        // message.
        auto [first, fresh] = owners.emplace(id, owner);
        if (fresh)
            return;
        const auto& begin = table.get("name")->source().begin;
        throw ConfigError(file, begin.line, begin.column,
                          kind + " " + first->second + " and " + owner +
                              " get the same Home Assistant id " + id +
                              " ('.' becomes '_' there): rename one");
    }

private:
    std::string file;
    std::string kind;
    std::map<std::string, std::string> owners;
};
}  // namespace

std::string homeAssistantGatewayPart(const std::string& gatewayName) {
    std::string part;
    for (size_t i = 0; i < gatewayName.size(); ++i) {
        char c = gatewayName[i];
        // Looks at the original name, not the escaped part. "a_b" becomes "a--ub", while a gateway
        // really named "a--ub" becomes "a--h-ub", so the two stay apart.
        bool beforeEscape =
            i + 1 < gatewayName.size() &&
            (gatewayName[i + 1] == '-' || gatewayName[i + 1] == '_' || gatewayName[i + 1] == '.');
        if (c == '_')
            part += "--u";
        else if (c == '.')
            part += "--d";
        else if (c == '-' && beforeEscape)
            part += "--h";
        else
            part += c;
    }
    return part;
}

std::string homeAssistantIdStart(const GatewayConfig& config) {
    // The closing '_' keeps the start for "plant" from also matching ids of "plant2".
    return "tarvex_" + homeAssistantGatewayPart(config.name) + "_";
}

std::string homeAssistantDeviceId(const GatewayConfig& config, const BusConfig& bus,
                                  const DeviceConfig& device) {
    // Bus "a_b" with device "c" and bus "a" with device "b_c" both end in "a_b_c";
    // checkHomeAssistantIds refuses such a pair.
    return homeAssistantIdStart(config) + idPart(bus.name) + "_" + idPart(device.name);
}

std::string homeAssistantEntityId(const std::string& deviceId, const std::string& name) {
    return deviceId + "_" + idPart(name);
}

void checkHomeAssistantIds(const toml::table& document, const std::string& file,
                           const GatewayConfig& config) {
    IdClaims devices(file, "devices");
    // Points and commands share one set across all devices, because their ids are formed alike.
    IdClaims entities(file, "points or commands");
    for (size_t b = 0; b < config.buses.size(); ++b) {
        const BusConfig& bus = config.buses[b];
        const toml::table& busTable = tableAt(document, "bus", b);
        for (size_t d = 0; d < bus.devices.size(); ++d) {
            const DeviceConfig& device = bus.devices[d];
            const toml::table& deviceTable = tableAt(busTable, "device", d);
            std::string place = bus.name + "/" + device.name;
            std::string deviceId = homeAssistantDeviceId(config, bus, device);
            devices.claim(deviceId, "\"" + place + "\"", deviceTable);
            for (size_t p = 0; p < device.points.size(); ++p)
                entities.claim(homeAssistantEntityId(deviceId, device.points[p].name),
                               "\"" + place + "/" + device.points[p].name + "\"",
                               tableAt(deviceTable, "point", p));
            // Commands are claimed after the device's points, so a clash between the two is
            // reported at the command.
            for (size_t c = 0; c < device.commands.size(); ++c)
                entities.claim(homeAssistantEntityId(deviceId, device.commands[c].name),
                               "\"" + place + "/" + device.commands[c].name + "\"",
                               tableAt(deviceTable, "command", c));
        }
    }
}
