// The options every subcommand shares: which port, how fast, and how to print.
#pragma once

#include <string>

struct GlobalOptions {
    std::string port = "/dev/ttyUSB0";
    int speed = 115;
    bool trace = false;
    // --trace=wire: also the bytes as they went on the line.
    bool traceWire = false;
    bool json = false;
    bool localEcho = false;  // the adapter hands back what it sends
    // Take a data reply whatever its header, for devices that do not echo
    // the request's address and command id.
    bool lenientHeader = false;
};
