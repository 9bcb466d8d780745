// A request kind as an option's value on the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "request_answers.hpp"

// Reads a kind from `kinds` in any case; refuses others with "'x' is not
// one of byte, word, long or data" (CLI11 puts the option's name in front).
CLI::Validator kindChoice(const std::map<std::string, RequestKind>& kinds);
