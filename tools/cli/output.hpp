// How results reach the user: text for people, one JSON document for scripts.
#pragma once

#include <string>
#include <vector>

#include "global_options.hpp"
#include "json_document.hpp"

// "05 10" for people; an empty sequence reads "(no data)". JSON documents
// carry the library's hexText, "" for none.
std::string spacedHex(const std::vector<unsigned char>& bytes);
// "0x2a", with at least `digits` digits.
std::string hexNumber(unsigned long value, int digits = 2);

// Prints `document` with --json, else `text` (a newline is added).
void printResult(const GlobalOptions& options, const Json& document, const std::string& text);

// Prints `document` on one line and flushes it: JSON Lines, for a script that
// reads as the lines come.
void printJsonLine(const Json& document);

// Tells of a failure on stderr and, with --json, as {"error": ...} on stdout,
// so a script always has a document to read. `details` go into the error
// object beside "kind" and "message".
void printFailure(const GlobalOptions& options, const std::string& kind, const std::string& message,
                  const Json& details = Json());

// The "error" object of a failure: `kind` and `message` after any `details`.
Json errorObject(const std::string& kind, const std::string& message, const Json& details = Json());
