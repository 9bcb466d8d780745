// Finds an object key's line and column in JSON text that parsed: the
// parser's callbacks give the keys in order but not where they stand.
#include "json_key_place.hpp"

namespace {
// The index just past the string that opens at `start`.
size_t pastString(const std::string& text, size_t start) {
    size_t i = start + 1;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    return i + 1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

TextPlace placeOf(const std::string& text, size_t offset) {
    TextPlace place{1, 1};
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n')
            place = {place.line + 1, 1};
        else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)  // not a UTF-8 continuation
            ++place.column;
    }
    return place;
}
}  // namespace

TextPlace jsonKeyPlace(const std::string& text, size_t ordinal) {
    size_t keys = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const size_t start = i;
        i = pastString(text, start);
        size_t next = i;
        while (next < text.size() && isBlank(text[next]))
            ++next;
        if (next < text.size() && text[next] == ':' && keys++ == ordinal)
            return placeOf(text, start);
    }
    return {};
}
