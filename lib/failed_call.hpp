// A failed system call ends the operation with the system's text for errno.
#pragma once

#include <cerrno>
#include <cstring>

#include "base_rs485.hpp"

[[noreturn]] inline void failCall() {
    throw BaseRS485::ErrFatal(std::strerror(errno));
}
