// Where a waiting command goes on a reloaded bus.
#include "waiting_command.hpp"

namespace {
// Gives the first match when a name occurs twice, and nullopt when none matches.
template <typename Item>
std::optional<size_t> indexNamed(const std::vector<Item>& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name)
            return i;
    return std::nullopt;
}

// A data command's limits count bytes, and those of other kinds bound the value itself. With min 0
// and max 8, eight data bytes fit and nine do not.
bool argumentFits(const CommandConfig& command, const CommandArgument& argument) {
    long long measure = command.kind == CommandKind::data
                            ? static_cast<long long>(argument.bytes.size())
                            : argument.value;
    return measure >= command.min && measure <= command.max;
}
}  // namespace

// The indices in `waiting` must be valid for `from`, as they are used unchecked. They are
// translated by name: a device that moved from position 2 to 0 gets index 0.
std::optional<WaitingCommand> carriedOver(const BusConfig& from, const WaitingCommand& waiting,
                                          const BusConfig& to) {
    const DeviceConfig& oldDevice = from.devices[waiting.device];
    const CommandConfig& oldCommand = oldDevice.commands[waiting.command];
    auto device = indexNamed(to.devices, oldDevice.name);
    if (!device || to.devices[*device].address != oldDevice.address)
        return std::nullopt;
    const DeviceConfig& newDevice = to.devices[*device];
    auto command = indexNamed(newDevice.commands, oldCommand.name);
    if (!command)
        return std::nullopt;
    const CommandConfig& newCommand = newDevice.commands[*command];
    if (newCommand.kind != oldCommand.kind || newCommand.command != oldCommand.command ||
        !argumentFits(newCommand, waiting.argument))
        return std::nullopt;
    // Copying first keeps the argument, the retries left and the due time; only the two indices
    // change.
    WaitingCommand carried = waiting;
    carried.device = *device;
    carried.command = *command;
    return carried;
}
