// Numbers and hex byte strings as people write them, for every program that
// reads them from a user: the command line, a configuration, a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Decimal or 0x-prefixed hexadecimal, with an optional minus; nothing else,
// so "010" is ten, not eight.
std::optional<long long> parseNumber(const std::string& text);

// Hex digits in pairs ("0510"), nothing between them; empty when the text is
// not such a string.
std::optional<std::vector<unsigned char>> parseHex(const std::string& text);
