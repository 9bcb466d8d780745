// Opening the device file, switching the terminal to raw mode at one of four
// speeds, and restoring and closing it again.
#include "tty_device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "failed_call.hpp"
#include "forked_ports.hpp"
#include "line_rules.hpp"
#include "port_lock.hpp"
#include "process_identity.hpp"

namespace {
std::string systemMessage() {
    return std::strerror(errno);
}

// The same open file above descriptor 2, `fd` closed; throws ErrFatal
// (with `fd` closed) when there is no free descriptor. On 0, 1 or 2 the port
// would get what the program, or one it starts, writes to standard output
// or error once nothing else is open there.
int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int failure = errno;
    close(fd);
    if (moved < 0)
        throw BaseRS485::ErrFatal(std::strerror(failure));
    return moved;
}
}  // namespace

unsigned bitsPerSecond(speed_t speed) {
    switch (speed) {
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    default:
        return 921600;
    }
}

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

std::chrono::microseconds wireTime(size_t bytes, unsigned bitRate, unsigned bitsPerCharacter) {
    unsigned long long bits = static_cast<unsigned long long>(bytes) * bitsPerCharacter;
    return std::chrono::microseconds((bits * 1000000 + bitRate - 1) / bitRate);
}

int sendBoundMs(size_t frameLength, unsigned bitRate, unsigned bitsPerCharacter) {
    // Rounded up, so a frame never gets less than its wire time.
    auto wire = std::chrono::ceil<std::chrono::milliseconds>(
        wireTime(frameLength, bitRate, bitsPerCharacter));
    return static_cast<int>(wire.count()) + sendMarginMs;
}

RS485TTYImpl::RS485TTYImpl(int portFd, int speed, const OpenOptions& options)
    : savedSettings(),
      lineSettings(),
      fd(aboveStandardDescriptors(portFd)),
      replyHeader(options.replyHeader),
      localEcho(options.localEcho),
      replyObserver(options.replyObserver),
      owner(currentProcess()),
      rules(std::make_unique<LineRules>(Clock::now())) {
    try {
        watchPort(&fd);
    } catch (...) {
        close(fd);
        throw;
    }
    onInterrupt = options.onInterrupt;
    // Every status flag cleared: the descriptor blocks, and only the write
    // of a frame switches it to non-blocking for its length. All waiting is
    // done by poll, and VMIN = VTIME = 0 makes every read return at once.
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
    // The terminal may keep a setting otherwise than asked; the check after
    // a failed exchange compares with what it reports.
    if (tcgetattr(fd, &lineSettings) < 0)
        failConstruction(systemMessage());
    bitRate = bitsPerSecond(lineSpeed);
    // Start bit, 8 data bits, one or two stop bits.
    bitsPerCharacter = (raw.c_cflag & CSTOPB) ? characterBitsTwoStopBits : characterBits;
}

void RS485TTYImpl::failConstruction(const std::string& message) {
    ForkHold hold;
    forgetPort(&fd);
    close(fd);
    throw ErrFatal(message);
}

RS485TTYImpl::~RS485TTYImpl() {
    // Forgotten and closed with no fork between: a child made then would
    // keep a copy, and with it the lock.
    ForkHold hold;
    forgetPort(&fd);
    // In a forked child the fork handler has closed the descriptor already;
    // the settings belong to the parent, which may still be using the port.
    if (fd < 0)
        return;
    if (owner == currentProcess())
        tcsetattr(fd, TCSANOW, &savedSettings);
    close(fd);
}

std::string RS485TTYImpl::protocol() {
    return "SLIP/TTY";
}

void RS485TTYImpl::checkUse() const {
    if (owner != currentProcess())
        throw ErrFatal("the port belongs to process " + std::to_string(owner) +
                       "; open it again in this process");
    if (rules->line.exchanging())
        throw ErrFatal("the port is in the middle of another exchange");
}

RS485ImplFactory::RS485ImplFactory(const std::string& path, int speed) : path(path), speed(speed) {}

bool RS485ImplFactory::is_tty(int fd) {
    termios scratch;
    return tcgetattr(fd, &scratch) == 0;
}

namespace {
// Opens, tests and locks the terminal; the descriptor, for the constructor.
int openLockedTerminal(const std::string& path, bool listenOnly) {
    // open() would stop at the NUL and open some other file.
    if (path.find('\0') != std::string::npos)
        throw std::invalid_argument("Device path contains a NUL byte");
    // O_NOCTTY: a serial line must never become the controlling terminal.
    // O_CLOEXEC: a program this process starts must not keep the port, and
    // with it the lock, after the object is gone.
    int fd = open(path.c_str(), (listenOnly ? O_RDONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        failCall();
    fd = aboveStandardDescriptors(fd);
    if (!RS485ImplFactory::is_tty(fd)) {
        close(fd);
        throw std::runtime_error("Device file is neither tty nor legacy rs485 device");
    }
    // Before the constructor saves and changes the settings, which belong
    // to the holder while another has the port.
    try {
        lockPort(fd);
    } catch (...) {
        close(fd);
        throw;
    }
    return fd;
}
}  // namespace

BaseRS485* RS485ImplFactory::create() const {
    // Opened, locked and watched with no fork between: a child made in
    // between would keep a copy that nothing closes, and with it the lock.
    ForkHold hold;
    return new RS485TTYImpl(openLockedTerminal(path, false), speed);
}

std::unique_ptr<BaseRS485> openRS485(const std::string& path, int speed,
                                     const OpenOptions& options) {
    ForkHold hold;
    return std::make_unique<RS485TTYImpl>(openLockedTerminal(path, options.listenOnly), speed,
                                          options);
}
