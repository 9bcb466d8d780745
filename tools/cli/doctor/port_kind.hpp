// What the file given as the port is, told from its inode and sysfs before
// anything is opened, so doctor says it first and advises only on what fits.
#pragma once

#include <string>

#include "serial_sysfs.hpp"

enum class PortKind {
    Missing,         // no file at the path
    NotDevice,       // a regular file, a directory, ...
    NotTerminal,     // a character device of another class, such as /dev/null
    PseudoTerminal,  // /dev/pts/N, as tarvex-sim plays on
    Terminal,        // a terminal sysfs knows no serial device of (a console)
    SerialPort,      // sysfs names its driver
    Unknown,         // a character device sysfs says nothing of
};

struct PortNature {
    PortKind kind = PortKind::Unknown;
    std::string description;  // "a pseudo-terminal", "a character device of class mem", ...
};

// `devicePath` is the port's resolved path; `sysfs` what probeSysfs found.
PortNature examinePort(const std::string& devicePath, const SysfsPort& sysfs,
                       const std::string& sysfsRoot);

// Whether a serial port's settings, adapter and driver mean anything here.
bool isTerminalKind(PortKind kind);
