// How results reach the user: text for people, one JSON document for scripts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "global_options.hpp"

// "05 10" for people; an empty sequence reads "(no data)".
std::string spacedHex(const std::vector<unsigned char>& bytes);
// "0510", the form the tool also accepts as input.
std::string packedHex(const std::vector<unsigned char>& bytes);
// "0x2a", with at least `digits` digits.
std::string hexNumber(unsigned long value, int digits = 2);

// Prints `document` with --json, else `text` (a newline is added).
void printResult(const GlobalOptions& options, const nlohmann::json& document,
                 const std::string& text);

// Prints `document` on one line and flushes it: JSON Lines, for a script that
// reads as the lines come.
void printJsonLine(const nlohmann::json& document);

// Tells of a failure on stderr and, with --json, as {"error": ...} on stdout,
// so a script always has a document to read. `details` go into the error
// object beside "kind" and "message".
void printFailure(const GlobalOptions& options, const std::string& kind, const std::string& message,
                  const nlohmann::json& details = nlohmann::json());
