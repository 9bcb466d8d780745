// A remote command that a bus has accepted and not yet sent, and where it
// goes when a reload restarts its bus.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "command_payload.hpp"
#include "gateway_config.hpp"

struct WaitingCommand {
    size_t device;
    size_t command;
    CommandArgument argument;
    int busyRetriesLeft;
    std::chrono::steady_clock::time_point due;
};

// The same command on `to`, the bus of the reloaded file with the same
// name as `from`: the same device (name and address) and the same command
// (name, kind, command id) whose range still holds the argument. nullopt
// when the reload changed or removed it, since the sender asked for what
// the old file meant.
std::optional<WaitingCommand> carriedOver(const BusConfig& from, const WaitingCommand& waiting,
                                          const BusConfig& to);
