// Text from outside, shown escaped.
#include "shown_text.hpp"

#include <algorithm>
#include <cstdio>

namespace {
// Finds control characters, the bytes below 0x20 and 0x7f, and writes them as escapes; both public
// functions share one test, so they agree on what counts.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}
}  // namespace

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

std::string shownText(const std::string& text, bool quoted) {
    std::string out = quoted ? "\"" : "";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass for a control
        // character without the cast.
        if (isControl(static_cast<unsigned char>(c))) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
            continue;
        }
        if (quoted && (c == '"' || c == '\\'))
            out += '\\';
        out += c;
    }
    return quoted ? out + "\"" : out;
}
