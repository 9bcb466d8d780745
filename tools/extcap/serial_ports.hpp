// The ports Wireshark is offered: the machine's serial ports, and the ones
// the user names.
#pragma once

#include <string>
#include <vector>

// /dev paths, sorted: every terminal under /sys/class/tty backed by a device
// (a UART that is there, a USB adapter), then those TARVEX_EXTCAP_PORTS
// names, paths joined by ':'.
std::vector<std::string> serialPorts();
