// What sysfs tells about a serial port: its driver, the USB adapter behind it
// and the adapter's latency timer.
#include "serial_sysfs.hpp"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
std::optional<std::string> firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

// The USB device is the nearest ancestor of the tty's device with a vendor id.
std::optional<UsbAdapter> findUsbAdapter(const fs::path& ttyDevice, const fs::path& root) {
    std::error_code error;
    fs::path at = fs::canonical(ttyDevice, error);
    fs::path top = fs::canonical(root, error);
    if (at.empty())
        return std::nullopt;
    for (; !at.empty() && at != top && at != at.root_path(); at = at.parent_path()) {
        auto vendor = firstLine(at / "idVendor");
        if (!vendor)
            continue;
        return UsbAdapter{*vendor, firstLine(at / "idProduct").value_or("?"),
                          firstLine(at / "manufacturer").value_or(""),
                          firstLine(at / "product").value_or("")};
    }
    return std::nullopt;
}

// The device whose driver drives the port. Since Linux 6.5 serial core puts
// two devices of its own bus, serial-base, between the tty and the UART: a
// port (driver "port") under a controller (driver "ctrl"). The UART's own
// driver is on the first ancestor outside that bus; on older kernels that
// is the tty's device itself.
fs::path driverDevice(const fs::path& ttyDevice, const fs::path& root) {
    std::error_code error;
    fs::path at = fs::canonical(ttyDevice, error);
    if (error)
        return ttyDevice;
    const fs::path top = fs::canonical(root, error);
    while (!at.empty() && at != top && at != at.root_path() &&
           fs::read_symlink(at / "subsystem", error).filename() == "serial-base")
        at = at.parent_path();
    return at;
}
}  // namespace

SysfsPort probeSysfs(const std::string& devicePath, const std::string& sysfsRoot) {
    SysfsPort port;
    port.name = fs::path(devicePath).filename().string();
    fs::path root(sysfsRoot);
    fs::path ttyDevice = root / "class" / "tty" / port.name / "device";

    std::error_code error;
    fs::path driver = fs::read_symlink(driverDevice(ttyDevice, root) / "driver", error);
    if (!error)
        port.driver = driver.filename().string();
    port.usb = findUsbAdapter(ttyDevice, root);

    fs::path latency = root / "bus" / "usb-serial" / "devices" / port.name / "latency_timer";
    port.latencyTimerPath = latency.string();
    if (auto text = firstLine(latency)) {
        try {
            port.latencyTimerMs = std::stoi(*text);
        } catch (const std::exception&) {
            // A value that is no number is reported as no timer at all.
        }
    }
    return port;
}

bool isNativeUart(const SysfsPort& port) {
    if (port.usb)
        return false;
    // ttyS: 8250 and others; ttyAMA: PL011 (Raspberry Pi); ttymxc: i.MX;
    // ttySAC: Samsung; ttyO: OMAP; ttyTHS: Tegra; ttyLP: LPUART; ttyPS: Zynq;
    // ttySC: SuperH and SC16IS7xx; ttyMSM: Qualcomm; ttySTM: STM32.
    for (const char* prefix : {"ttyS", "ttyAMA", "ttymxc", "ttySAC", "ttyO", "ttyTHS", "ttyLP",
                               "ttyPS", "ttySC", "ttyMSM", "ttySTM"})
        if (port.name.rfind(prefix, 0) == 0)
            return true;
    // Any other tty with a driver and no USB device behind it is on the board.
    return port.driver.has_value();
}
