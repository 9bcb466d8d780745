// The payload of a command message, parsed and checked against its command.
#include "command_payload.hpp"

#include <cctype>

#include "number_text.hpp"

namespace {
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The payload as it may be shown in a refusal: short, printable only.
std::string quoted(std::string_view text) {
    std::string shown = "'";
    for (size_t i = 0; i < text.size() && i < 32; ++i)
        shown += std::isprint(static_cast<unsigned char>(text[i])) ? text[i] : '?';
    return shown + (text.size() > 32 ? "...'" : "'");
}

ParsedPayload refuse(std::string why) {
    ParsedPayload result;
    result.refusal = std::move(why);
    return result;
}

std::string range(long long min, long long max) {
    return std::to_string(min) + ".." + std::to_string(max);
}

ParsedPayload parseNumberPayload(const CommandConfig& command, std::string_view text) {
    auto value = parseNumber(std::string(text));
    if (!value)
        return refuse(quoted(text) + " is not a number (decimal or 0x hex)");
    if (*value < command.min || *value > command.max)
        return refuse(std::to_string(*value) + " is outside " + range(command.min, command.max));
    ParsedPayload result;
    result.accepted = true;
    result.argument.value = *value;
    return result;
}

ParsedPayload parseDataPayload(const CommandConfig& command, std::string_view text) {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isBlank(text[i])) {
            // A blank may only stand between two pairs of digits.
            if (digits.size() % 2 != 0)
                return refuse(quoted(text) + " is not hex bytes (pairs of digits, such as 01 02)");
            continue;
        }
        digits += text[i];
    }
    // The text is trimmed and not empty, so there are digits.
    auto bytes = parseHex(digits);
    if (!bytes)
        return refuse(quoted(text) + " is not hex bytes (pairs of digits, such as 01 02)");
    auto count = static_cast<long long>(bytes->size());
    if (count < command.min || count > command.max)
        return refuse(std::to_string(count) + " bytes are outside " +
                      range(command.min, command.max) + " bytes");
    ParsedPayload result;
    result.accepted = true;
    result.argument.bytes = std::move(*bytes);
    return result;
}
}  // namespace

ParsedPayload parseCommandPayload(const CommandConfig& command, std::string_view payload) {
    if (payload.size() > maxCommandPayload)
        return refuse("the payload is longer than " + std::to_string(maxCommandPayload) + " bytes");
    std::string_view text = trimmed(payload);
    // Clearing a retained message reaches subscribers as an empty payload,
    // so an empty payload must never run a command.
    if (text.empty())
        return refuse("an empty payload is no command");
    switch (command.kind) {
    case CommandKind::simple:
        if (text != "PRESS")
            return refuse("a simple command takes no argument: send PRESS, not " + quoted(text));
        return ParsedPayload{true, {}, {}};
    case CommandKind::byte:
    case CommandKind::word:
        return parseNumberPayload(command, text);
    case CommandKind::data:
        return parseDataPayload(command, text);
    }
    return refuse("unknown command kind");
}
