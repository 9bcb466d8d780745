// Numbers and hex byte strings as people write them.
#include "number_text.hpp"

#include <cctype>

namespace {
std::optional<unsigned long long> digitsValue(const std::string& digits, int base) {
    // Leading zeros count towards the sixteen digits. Sixteen hex digits fill 64 bits exactly, so
    // the accumulation below cannot overflow in either base.
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    unsigned long long value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        int digit = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        // The check above lets a to f through for either base, so this one is what refuses "1f" as
        // decimal.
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
    // A bare "0x" is too short to count as hex, and then fails as decimal at the x.
    bool hex =
        magnitude.size() > 2 && magnitude[0] == '0' && (magnitude[1] == 'x' || magnitude[1] == 'X');
    // 16 digits at most keep the value far inside long long.
    auto value = hex ? digitsValue(magnitude.substr(2), 16) : digitsValue(magnitude, 10);
    // Sixteen hex digits can exceed long long, so the bound has to come before the cast; it also
    // keeps the negation from overflowing.
    if (!value || *value > (1ULL << 62))
        return std::nullopt;
    auto result = static_cast<long long>(*value);
    return negative ? -result : result;
}

std::optional<std::vector<unsigned char>> parseHex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        int high = hexDigit(text[i]);
        // A last digit without a partner gets -1, as does a blank inside a pair, so "051" and "0
        // 5" are both refused.
        int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high << 4 | low));
        i += 2;
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}
