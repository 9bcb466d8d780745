/// @file
/// Bytes written as people read them in logs and reports: two lower-case hex
/// digits each, "05 10 2a".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export.hpp"

/// Appends the two lower-case hex digits of `byte` to `text` ("0a" for 10).
/// Allocates only when `text` has no room left. Never throws but
/// std::bad_alloc.
TARVEX_API void appendHexByte(std::string& text, unsigned char byte);

/// The `length` bytes at `bytes` as hex, a blank between two bytes and none
/// at the ends: "48 65 6c"; empty for none.
TARVEX_API std::string hexText(const unsigned char* bytes, size_t length);

/// The bytes of `bytes` as hexText(const unsigned char*, size_t) writes them.
TARVEX_API std::string hexText(const std::vector<unsigned char>& bytes);
