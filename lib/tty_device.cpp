// Opening the device file, switching the terminal to raw mode at one of four
// speeds, and restoring and closing it again.
#include "tty_device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {
std::string systemMessage() {
    return std::strerror(errno);
}
}  // namespace

speed_t terminalSpeed(int kbitPerSecond) {
    // The line runs at a whole multiple of 115.2 kbit/s; rint rounds halves
    // to even, so 288 selects 2 and 864 selects 8.
    double multiple = std::rint(static_cast<double>(kbitPerSecond) / 115.2);
    if (multiple == 1)
        return B115200;
    if (multiple == 2)
        return B230400;
    if (multiple == 4)
        return B460800;
    if (multiple == 8)
        return B921600;
    return B0;
}

RS485TTYImpl::RS485TTYImpl(int fd, int speed) : savedSettings(), fd(fd) {
    // Clears O_NONBLOCK among the rest: all waiting is done by poll, and
    // VMIN = VTIME = 0 makes every read return at once.
    if (fcntl(fd, F_SETFL, 0) < 0)
        failConstruction(systemMessage());
    if (tcgetattr(fd, &savedSettings) < 0)
        failConstruction(systemMessage());
    termios raw = savedSettings;
    cfmakeraw(&raw);
    speed_t lineSpeed = terminalSpeed(speed);
    if (lineSpeed == B0 || cfsetspeed(&raw, lineSpeed) < 0)
        failConstruction("Unsupported exchange rate");
    // Stop bits, flow control and HUPCL stay as the terminal had them.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VTIME] = 0;
    raw.c_cc[VMIN] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) < 0)
        failConstruction(systemMessage());
}

void RS485TTYImpl::failConstruction(const std::string& message) {
    close(fd);
    throw ErrFatal(message);
}

RS485TTYImpl::~RS485TTYImpl() {
    tcsetattr(fd, TCSANOW, &savedSettings);
    close(fd);
}

std::string RS485TTYImpl::protocol() {
    return "SLIP/TTY";
}

RS485ImplFactory::RS485ImplFactory(const std::string& path, int speed) : path(path), speed(speed) {}

bool RS485ImplFactory::is_tty(int fd) {
    termios scratch;
    return tcgetattr(fd, &scratch) == 0;
}

BaseRS485* RS485ImplFactory::create() const {
    // open() would stop at the NUL and open some other file.
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument("Device path contains a NUL byte");
    // O_NOCTTY: a serial line must never become the controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        throw BaseRS485::ErrFatal(systemMessage());
    if (!is_tty(fd)) {
        close(fd);
        throw std::runtime_error("Device file is neither tty nor legacy rs485 device");
    }
    return new RS485TTYImpl(fd, speed);
}
