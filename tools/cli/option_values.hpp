// Reading the numbers and hex byte strings that users type on the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "number_text.hpp"

// Checks that an option is a number from min to max and rewrites it in
// decimal, so CLI11 then stores it in an integer of the option's type.
CLI::Validator numberIn(long long min, long long max);

// Checks that an option is a number of seconds above 0 and at most max;
// refuses NaN and infinity, which CLI::PositiveNumber lets through.
CLI::Validator secondsUpTo(long long max);

// Checks an argument with parseHex; empty text is zero bytes.
extern const CLI::Validator hexBytes;

// The bytes of all arguments in order: separate ("05 10"), run together
// ("0510") or quoted with blanks ("05 10" as one argument); an empty
// argument adds no byte.
std::vector<unsigned char> joinHex(const std::vector<std::string>& arguments);
