// What sysfs tells about a serial port: its driver, the USB adapter behind it
// and the adapter's latency timer. Absent entries stay empty: a
// pseudo-terminal has none of them.
#pragma once

#include <optional>
#include <string>

struct UsbAdapter {
    std::string vendorId;
    std::string productId;
    std::string manufacturer;
    std::string product;
};

struct SysfsPort {
    std::string name;  // the name under /sys/class/tty, such as ttyUSB0
    std::optional<std::string> driver;
    std::optional<UsbAdapter> usb;
    std::optional<int> latencyTimerMs;
    std::string latencyTimerPath;
};

// `devicePath` is the port's resolved path; `sysfsRoot` is normally /sys.
SysfsPort probeSysfs(const std::string& devicePath, const std::string& sysfsRoot);

// A UART of the board itself (ttyS, ttyAMA, ttymxc, ...) rather than a USB
// adapter: its transceiver is switched by RTS unless it has its own control.
bool isNativeUart(const SysfsPort& port);
