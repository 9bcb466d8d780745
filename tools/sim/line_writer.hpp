// Writing to the non-blocking master side with a limit on the wait.
#pragma once

#include <cstddef>

// Writes as much of `bytes` as the line takes within `limitMs`; returns the
// count written. Throws std::runtime_error when the write fails.
size_t writeWithin(int fd, const unsigned char* bytes, size_t count, int limitMs);
