// A terminal is a serial port when sysfs gives it a device; of the 8250
// UARTs every machine declares, only those whose type is known are there.
#include "serial_ports.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
bool isSerialPort(const std::filesystem::path& entry) {
    std::error_code error;
    if (!std::filesystem::exists(entry / "device", error))
        return false;
    // 0 is PORT_UNKNOWN: a UART slot the hardware does not fill.
    std::ifstream type(entry / "type");
    int value = 0;
    return !type || !(type >> value) || value != 0;
}
}  // namespace

std::vector<std::string> serialPorts() {
    std::vector<std::string> ports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error))
        if (isSerialPort(entry.path()))
            ports.push_back("/dev/" + entry.path().filename().string());
    std::sort(ports.begin(), ports.end());
    if (const char* named = std::getenv("TARVEX_EXTCAP_PORTS")) {
        std::string list = named;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = std::min(list.find(':', start), list.size());
            if (end > start)
                ports.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return ports;
}
