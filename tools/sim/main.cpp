// tarvex-sim: a virtual device on a pseudo-terminal. Prints the terminal's
// path as its first line, then answers requests until SIGTERM, SIGINT or SIGHUP.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "default_device.hpp"
#include "description_loader.hpp"
#include "pseudo_terminal.hpp"
#include "sim_options.hpp"
#include "simulator.hpp"
#include "stop_signals.hpp"

int main(int argc, char** argv) {
    CLI::App app{"A virtual device for tarvex on a pseudo-terminal", "tarvex-sim"};
    SimOptions options;
    StreamOptions stream;
    bool streamOn = false;
    addSimOptions(app, options, stream, streamOn);
    app.footer(
        "Prints the terminal's path as its first line, then serves until SIGTERM,\n"
        "SIGINT or SIGHUP. The description schema and the trace are in tools/sim/README.md.");
    CLI11_PARSE(app, argc, argv);
    if (streamOn)
        options.stream = stream;

    try {
        DeviceTable devices =
            options.devices.empty() ? defaultDevices() : loadDescription(options.devices);
        // Blocked before the ready line: a client may stop the device at once.
        sigset_t waitMask = blockStopSignals();
        // A trace reader that goes away must end the run with a message, not a signal.
        std::signal(SIGPIPE, SIG_IGN);
        PseudoTerminal terminal;
        std::optional<SlaveLink> link;
        if (!options.link.empty())
            link.emplace(terminal.slavePath(), options.link);
        std::unique_ptr<TraceWriter> trace;
        if (!options.trace.empty())
            trace = std::make_unique<TraceWriter>(options.trace, options.traceFormat == "text"
                                                                     ? TraceFormat::Text
                                                                     : TraceFormat::Json);
        std::optional<RandomFaults> randomFaults;
        if (options.faultRate > 0)
            randomFaults.emplace(options.faultRate, options.seed);

        std::printf("%s\n", terminal.slavePath().c_str());
        std::fflush(stdout);
        Simulator(terminal.master(), devices, trace.get(), randomFaults, options.stream,
                  lineTiming(options))
            .run(waitMask);
    } catch (const std::exception& error) {
        std::cerr << "tarvex-sim: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
