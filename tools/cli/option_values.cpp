// Reading the numbers and hex byte strings that users type on the command line.
#include "option_values.hpp"

CLI::Validator numberIn(long long min, long long max) {
    std::string range = std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            auto value = parseNumber(text);
            if (!value)
                return "'" + text + "' is not a number (write it in decimal or as 0x hex)";
            if (*value < min || *value > max)
                return "'" + text + "' is outside " + range;
            text = std::to_string(*value);
            return {};
        },
        "NUMBER in " + range);
}

CLI::Validator secondsUpTo(long long max) {
    std::string range = "above 0 and at most " + std::to_string(max);
    return CLI::Validator(
        [max, range](std::string& text) -> std::string {
            double value = 0;
            // Written so that NaN fails the test too.
            if (CLI::detail::lexical_cast(text, value) && value > 0 &&
                value <= static_cast<double>(max))
                return {};
            return "'" + text + "' is not a number of seconds " + range;
        },
        "SECONDS " + range);
}

namespace {
std::string hexProblem(const std::string& text) {
    return "'" + text + "' is not hex bytes (pairs of hex digits, such as 05 10 or 0510)";
}
}  // namespace

const CLI::Validator hexBytes(
    [](std::string& text) { return text.empty() || parseHex(text) ? "" : hexProblem(text); },
    "HEX");

std::vector<unsigned char> joinHex(const std::vector<std::string>& arguments) {
    std::vector<unsigned char> bytes;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        auto part = parseHex(argument);
        if (!part)
            throw CLI::ValidationError("HEX", hexProblem(argument));
        bytes.insert(bytes.end(), part->begin(), part->end());
    }
    return bytes;
}
