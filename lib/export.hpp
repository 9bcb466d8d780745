/// @file
/// TARVEX_API marks the library's public interface. The library is built with
/// hidden visibility, so only what carries the mark is exported from
/// libtarvex.so: its ABI is the public interface and nothing else.
#pragma once

/// Exports a class or function from libtarvex.so.
#define TARVEX_API __attribute__((visibility("default")))
