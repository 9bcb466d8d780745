// Numbers and hex byte strings as people write them, for every program that
// reads them from a user: the command line, a configuration, a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Decimal or 0x-prefixed hexadecimal, with an optional minus; nothing else,
// so "010" is ten, not eight.
std::optional<long long> parseNumber(const std::string& text);

// Hex digits in pairs, run together or with blanks between the pairs
// ("0510", "05 10"), as the library's hexText writes them; empty when the
// text is not such a string or holds no byte at all.
std::optional<std::vector<unsigned char>> parseHex(const std::string& text);
