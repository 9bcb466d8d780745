// Hex text of bytes, the one way the library and its programs write them.
#include "hex_text.hpp"

namespace {
constexpr char hexDigits[] = "0123456789abcdef";
}  // namespace

void appendHexByte(std::string& text, unsigned char byte) {
    const char digits[] = {hexDigits[byte >> 4], hexDigits[byte & 0x0F]};
    text.append(digits, sizeof digits);
}

std::string hexText(const unsigned char* bytes, size_t length) {
    std::string text;
    if (length > 0)
        text.reserve(3 * length - 1);
    for (size_t i = 0; i < length; ++i) {
        if (i > 0)
            text.push_back(' ');
        appendHexByte(text, bytes[i]);
    }
    return text;
}

std::string hexText(const std::vector<unsigned char>& bytes) {
    return hexText(bytes.data(), bytes.size());
}
