// Where an object key stands in JSON text, as line and column, for messages
// that name the place as compilers do.
#pragma once

#include <cstddef>
#include <string>

struct TextPlace {
    size_t line = 0;    // from 1
    size_t column = 0;  // from 1, in characters
};

// The place of the opening quote of the `ordinal`-th object key (from 0, in
// the order a parser meets them) of `text`, which must be valid JSON.
TextPlace jsonKeyPlace(const std::string& text, size_t ordinal);
