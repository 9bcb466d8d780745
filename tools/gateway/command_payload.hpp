// The payload of a command message: what a remote sender may ask of a
// configured command, parsed and checked before anything reaches the bus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_config.hpp"

struct CommandArgument {
    long long value = 0;               // byte and word commands
    std::vector<unsigned char> bytes;  // data commands
};

struct ParsedPayload {
    bool accepted = false;
    CommandArgument argument;
    std::string refusal;  // why, when not accepted
};

// Longest payload looked at; a data command holds at most 126 bytes, written
// as hex with blanks.
constexpr size_t maxCommandPayload = 1024;

// Simple commands take PRESS; byte and word commands a decimal or 0x hex
// integer within min..max; data commands hex byte pairs, blanks allowed
// between them, min..max bytes. An empty payload is refused for every kind.
ParsedPayload parseCommandPayload(const CommandConfig& command, std::string_view payload);
