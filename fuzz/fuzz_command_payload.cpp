// Fuzzes the parser of remote command payloads: whatever arrives, a payload
// is accepted only within its command's range, an accepted argument written
// back out parses to itself, and a refusal is short, printable text.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "command_payload.hpp"
#include "fuzz_input.hpp"
#include "hex_text.hpp"

namespace {
// Byte 0 picks the kind, bytes 1-2 and 3-4 give the two range bounds, low byte first; the payload
// starts right after them.
constexpr size_t settingBytes = 5;

// Picks a command of any kind with a range inside the kind's limits.
CommandConfig commandFrom(const uint8_t* settings) {
    CommandConfig command;
    command.name = "fuzzed";
    // The remainder folds any byte onto the values 0 to 3, so a setting byte of 6 gives kind 2.
    command.kind = static_cast<CommandKind>(settings[0] % 4);
    // A simple command keeps its default min and max, which its case in the switch below does not
    // read.
    if (command.kind == CommandKind::simple)
        return command;
    ArgumentRange possible = argumentRange(command.kind);
    long long low = possible.lowest;
    // Both limits are inclusive, hence the + 1. Reducing a 16-bit draw by the span keeps each
    // bound inside the limits: with limits 0 to 255, bytes 0x34 0x12 make 0x1234, and 4660 % 256
    // is 52.
    long long span = possible.highest - possible.lowest + 1;
    long long a = low + (settings[1] | settings[2] << 8) % span;
    long long b = low + (settings[3] | settings[4] << 8) % span;
    // The draws come in either order; equal ones leave a range of a single value.
    command.min = std::min(a, b);
    command.max = std::max(a, b);
    return command;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly five bytes pass and test the empty payload.
    if (size < settingBytes)
        return 0;
    CommandConfig command = commandFrom(data);
    std::string_view payload(reinterpret_cast<const char*>(data + settingBytes),
                             size - settingBytes);
    ParsedPayload parsed = parseCommandPayload(command, payload);

    if (!parsed.accepted) {
        require(!parsed.refusal.empty() && parsed.refusal.size() < 200, "refusal is short text");
        for (char c : parsed.refusal)
            require(std::isprint(static_cast<unsigned char>(c)), "refusal is printable");
        return 0;
    }
    require(payload.size() <= maxCommandPayload, "no payload over the limit is accepted");
    switch (command.kind) {
    case CommandKind::simple:
        require(payload.find("PRESS") != std::string_view::npos, "simple takes PRESS only");
        break;
    case CommandKind::byte:
    case CommandKind::word: {
        long long value = parsed.argument.value;
        require(value >= command.min && value <= command.max, "value within min..max");
        // Compares values, not text, since the payload may have spelled the number differently
        // from to_string.
        ParsedPayload again = parseCommandPayload(command, std::to_string(value));
        require(again.accepted && again.argument.value == value, "value written back parses");
        break;
    }
    case CommandKind::data: {
        // For data, min and max bound the number of bytes, not their values.
        auto count = static_cast<long long>(parsed.argument.bytes.size());
        require(count >= command.min && count <= command.max, "byte count within min..max");
        ParsedPayload again = parseCommandPayload(command, hexText(parsed.argument.bytes));
        require(again.accepted && again.argument.bytes == parsed.argument.bytes,
                "bytes written back parse");
        break;
    }
    }
    return 0;
}
