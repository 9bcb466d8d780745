// The ASYNC_LOW_LATENCY flag of a serial port, read with TIOCGSERIAL.
#include "low_latency_flag.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

LowLatencyFlag readLowLatencyFlag(const std::string& path) {
    // O_NONBLOCK: a port waiting for carrier must not hold the open.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {std::nullopt, std::string("cannot open: ") + std::strerror(errno)};
    serial_struct serial{};
    int result = ioctl(fd, TIOCGSERIAL, &serial);
    int error = errno;
    close(fd);
    if (result == 0)
        return {(serial.flags & ASYNC_LOW_LATENCY) != 0, ""};
    // Pseudo-terminals and some USB drivers do not answer this ioctl.
    if (error == ENOTTY || error == EINVAL)
        return {std::nullopt, "not a serial port"};
    return {std::nullopt, std::strerror(error)};
}
