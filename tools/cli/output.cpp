// How results reach the user: text for people, one JSON document for scripts.
#include "output.hpp"

#include <cstdio>
#include <iostream>

namespace {
// A path need not be UTF-8; JSON text must be, so bad bytes become U+FFFD.
std::string dumpJson(const nlohmann::json& document) {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string hexNumber(unsigned long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
    return text;
}

std::string packedHex(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (unsigned char byte : bytes)
        text += hexNumber(byte).substr(2);
    return text;
}

std::string spacedHex(const std::vector<unsigned char>& bytes) {
    if (bytes.empty())
        return "(no data)";
    std::string text;
    for (unsigned char byte : bytes)
        text += (text.empty() ? "" : " ") + hexNumber(byte).substr(2);
    return text;
}

void printResult(const GlobalOptions& options, const nlohmann::json& document,
                 const std::string& text) {
    if (options.json)
        std::cout << dumpJson(document) << std::endl;
    else
        std::cout << text << std::endl;
}

void printJsonLine(const nlohmann::json& document) {
    std::cout << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
}

void printFailure(const GlobalOptions& options, const std::string& kind, const std::string& message,
                  const nlohmann::json& details) {
    std::cerr << "tarvex: " << message << std::endl;
    if (!options.json)
        return;
    nlohmann::json error = details.is_object() ? details : nlohmann::json::object();
    error["kind"] = kind;
    error["message"] = message;
    // One line, so that it also ends a stream of JSON Lines.
    printJsonLine({{"error", error}});
}
