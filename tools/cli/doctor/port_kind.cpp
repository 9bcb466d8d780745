// Telling a serial port from a pseudo-terminal, another device or a plain
// file by stat and sysfs alone: opening a real port may switch its modem
// lines, and doctor opens it later anyway.
#include "port_kind.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Linux's Unix 98 pseudo-terminal slaves: majors 136 to 143.
constexpr unsigned firstPtyMajor = 136;
constexpr unsigned lastPtyMajor = 143;

std::string fileType(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file";
}

// The class sysfs gives a character device ("tty", "mem", ...); "" when it
// has none.
std::string deviceClass(dev_t device, const std::string& sysfsRoot) {
    fs::path entry = fs::path(sysfsRoot) / "dev" / "char" /
                     (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code error;
    fs::path subsystem = fs::read_symlink(entry / "subsystem", error);
    return error ? "" : subsystem.filename().string();
}
}  // namespace

PortNature examinePort(const std::string& devicePath, const SysfsPort& sysfs,
                       const std::string& sysfsRoot) {
    struct stat status {};
    if (stat(devicePath.c_str(), &status) != 0)
        return errno == ENOENT ? PortNature{PortKind::Missing, "no such file"}
                               : PortNature{PortKind::Unknown, "a file that cannot be examined"};
    if (!S_ISCHR(status.st_mode))
        return {PortKind::NotDevice, fileType(status.st_mode) + ", not a serial port"};
    if (sysfs.driver)
        return {PortKind::SerialPort, sysfs.usb ? "a USB serial adapter" : "a serial port"};
    const unsigned deviceMajor = major(status.st_rdev);
    if (deviceMajor >= firstPtyMajor && deviceMajor <= lastPtyMajor)
        return {PortKind::PseudoTerminal, "a pseudo-terminal (as tarvex-sim plays on)"};
    const std::string named = deviceClass(status.st_rdev, sysfsRoot);
    if (named == "tty")
        return {PortKind::Terminal, "a terminal with no serial device behind it (a console?)"};
    if (!named.empty())
        return {PortKind::NotTerminal, "a character device of class " + named + ", not a terminal"};
    return {PortKind::Unknown, "a character device sysfs says nothing of"};
}

bool isTerminalKind(PortKind kind) {
    return kind == PortKind::PseudoTerminal || kind == PortKind::Terminal ||
           kind == PortKind::SerialPort || kind == PortKind::Unknown;
}
