// Reading the numbers and hex byte strings that users type on the command line.
#include "numbers.hpp"

#include <cctype>

namespace {
std::optional<unsigned long long> digitsValue(const std::string& digits, int base) {
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        int digit = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (digit >= base)
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    return value;
}

int hexDigit(char c) {
    auto value = digitsValue(std::string(1, c), 16);
    return value ? static_cast<int>(*value) : -1;
}
}  // namespace

std::optional<long long> parseNumber(const std::string& text) {
    bool negative = !text.empty() && text[0] == '-';
    std::string magnitude = negative ? text.substr(1) : text;
    bool hex =
        magnitude.size() > 2 && magnitude[0] == '0' && (magnitude[1] == 'x' || magnitude[1] == 'X');
    // 16 digits at most keep the value far inside long long.
    auto value = hex ? digitsValue(magnitude.substr(2), 16) : digitsValue(magnitude, 10);
    if (!value || *value > (1ULL << 62))
        return std::nullopt;
    auto result = static_cast<long long>(*value);
    return negative ? -result : result;
}

// Supplies the CLI11 validators for numbers, seconds and hex text, plus the conversion of hex
// arguments to bytes. A validator gets the typed text by reference and reports through its return
// value: an empty string accepts, anything else is the error message. Ranges are captured by value
// because the lambdas run after the building function has returned.
CLI::Validator numberIn(long long min, long long max) {
    std::string range = std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            auto value = parseNumber(text);
            if (!value)
                return "'" + text + "' is not a number (write it in decimal or as 0x hex)";
            if (*value < min || *value > max)
                return "'" + text + "' is outside " + range;
            // Typed 0x1F is stored as 31.
            text = std::to_string(*value);
            return {};
        },
        "NUMBER in " + range);
}

CLI::Validator secondsUpTo(long long max) {
    std::string range = "above 0 and at most " + std::to_string(max);
    return CLI::Validator(
        [max, range](std::string& text) -> std::string {
            // The text stays as typed: 0.5 passes, while 0 and infinity fail the two comparisons.
            double value = 0;
            // Written so that NaN fails the test too.
            if (CLI::detail::lexical_cast(text, value) && value > 0 &&
                value <= static_cast<double>(max))
                return {};
            return "'" + text + "' is not a number of seconds " + range;
        },
        "SECONDS " + range);
}

std::optional<std::vector<unsigned char>> parseHex(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0)
        return std::nullopt;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return bytes;
}

namespace {
std::string hexProblem(const std::string& text) {
    return "'" + text + "' is not hex bytes (pairs of hex digits, such as 05 or 0510)";
}
}  // namespace

const CLI::Validator hexBytes(
    [](std::string& text) { return parseHex(text) ? "" : hexProblem(text); }, "HEX");

std::vector<unsigned char> joinHex(const std::vector<std::string>& arguments) {
    std::vector<unsigned char> bytes;
    for (const std::string& argument : arguments) {
        auto part = parseHex(argument);
        if (!part)
            throw CLI::ValidationError("HEX", hexProblem(argument));
        bytes.insert(bytes.end(), part->begin(), part->end());
    }
    return bytes;
}
