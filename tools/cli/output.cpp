// How results reach the user: text for people, one JSON document for scripts.
#include "output.hpp"

#include <cstdio>
#include <iostream>

#include "hex_text.hpp"

namespace {
// A path need not be UTF-8; JSON text must be, so bad bytes become U+FFFD.
std::string dumpJson(const Json& document) {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string hexNumber(unsigned long value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*lx", digits, value);
    return text;
}

std::string spacedHex(const std::vector<unsigned char>& bytes) {
    return bytes.empty() ? "(no data)" : hexText(bytes);
}

void printResult(const GlobalOptions& options, const Json& document, const std::string& text) {
    if (options.json)
        std::cout << dumpJson(document) << std::endl;
    else
        std::cout << text << std::endl;
}

void printJsonLine(const Json& document) {
    std::cout << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
}

Json errorObject(const std::string& kind, const std::string& message, const Json& details) {
    Json error{{"kind", kind}, {"message", message}};
    if (details.is_object())
        for (const auto& [key, value] : details.items())
            error[key] = value;
    return error;
}

void printFailure(const GlobalOptions& options, const std::string& kind, const std::string& message,
                  const Json& details) {
    std::cerr << "tarvex: " << message << std::endl;
    if (!options.json)
        return;
    // One line, so that it also ends a stream of JSON Lines.
    printJsonLine({{"error", errorObject(kind, message, details)}});
}
