// The options every subcommand shares: which port, how fast, and how to print.
#pragma once

#include <CLI/CLI.hpp>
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

// Adds --port (default from TARVEX_PORT), --speed, --trace, --json, --local-echo and
// --lenient-header to the top-level app; they may also follow the subcommand.
void addGlobalOptions(CLI::App& app, GlobalOptions& options);

// Ends every subcommand's help with the global options, which CLI11 shows
// only in the top-level help; call once all options and subcommands exist.
void listGlobalOptionsInSubcommandHelp(CLI::App& app);
