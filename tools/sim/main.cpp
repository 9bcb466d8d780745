// tarvex-sim: a virtual device on a pseudo-terminal. Prints the terminal's
// path as its first line, then answers requests until SIGTERM, SIGINT or SIGHUP.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "default_device.hpp"
#include "description_loader.hpp"
#include "help_formatter.hpp"
#include "pseudo_terminal.hpp"
#include "sim_options.hpp"
#include "simulator.hpp"
#include "standard_descriptors.hpp"
#include "stop_signals.hpp"

namespace ExitCode {
constexpr int served = 0;  // stopped by a signal
constexpr int failed = 1;  // a file, the terminal or the line could not be set up or used
}  // namespace ExitCode

int main(int argc, char** argv) {
    openStandardDescriptors();
    CLI::App app{"A virtual device for tarvex on a pseudo-terminal", "tarvex-sim"};
    wrapHelp(app);
    app.set_version_flag("--version", TARVEX_VERSION);
    SimOptions options;
    StreamOptions stream;
    bool streamOn = false;
    addSimOptions(app, options, stream, streamOn);
    app.footer(wrapText("Prints the terminal's path as its first line, then serves until SIGTERM, "
                        "SIGINT or SIGHUP. Without --devices it plays a built-in device at "
                        "address 5.",
                        helpWidth) +
               "\n\n" +
               wrapText("A description is JSON: {\"devices\": [DEVICE, ...]}. A device has "
                        "\"address\" (0 to 255), an optional \"name\", \"commands\" (command "
                        "ids, decimal or 0x hex, mapped to replies), and the replies "
                        "\"unknownCommand\" and \"badCrc\". A reply has one answer, \"byte\", "
                        "\"word\", \"long\", \"data\" (hex text), \"echo\": true, \"signal\" "
                        "(ACK, NOD, ... or a code) or \"raw\" (hex bytes as sent), and any "
                        "faults: \"delayMs\", \"pieces\", \"gapMs\", \"leadingEnds\", "
                        "\"noise\", \"badCheck\", \"silent\", \"overlong\"; and "
                        "\"lineEcho\": true, false or the echo's faults \"pieces\", "
                        "\"gapMs\", \"cutAfter\", \"changeByte\". A \"byte\", \"word\", "
                        "\"long\" or \"data\" may be a list of values with \"stepMs\": each "
                        "is answered that long in turn, counted from the start, then the "
                        "first again.",
                        helpWidth) +
               "\n\n"
               "Examples:\n"
               "  tarvex-sim\n"
               "  tarvex-sim --devices devices.json --trace - --trace-format text\n"
               "  tarvex-sim --stream --stream-rate 50\n"
               "  tarvex-sim --echo --line-speed 115200 --turnaround-us 100");
    CLI11_PARSE(app, argc, argv);
    if (streamOn)
        options.stream = stream;

    try {
        DeviceTable devices =
            options.devices.empty() ? defaultDevices() : loadDescription(options.devices);
        // Blocked before the ready line: a client may stop the device at once.
        sigset_t waitMask = blockStopSignals();
        PseudoTerminal terminal;
        if (!options.group.empty())
            terminal.shareWithGroup(options.group);
        std::optional<SlaveLink> link;
        if (!options.link.empty()) {
            link.emplace(terminal.slavePath(), options.link);
            if (!link->replaced().empty())
                std::cerr << "tarvex-sim: replaced the stale link " << options.link
                          << ", which pointed at " << link->replaced() << ", now gone\n";
        }
        std::unique_ptr<TraceWriter> trace;
        std::unique_ptr<PcapngTrace> wire;
        // Binary behind the ready line would spoil standard output for its reader.
        if (options.traceFormat == "pcapng" && options.trace == "-")
            throw std::runtime_error("--trace-format pcapng writes to a file, not to -");
        if (options.traceFormat == "pcapng" && !options.trace.empty())
            wire = std::make_unique<PcapngTrace>(options.trace, options.lineSpeed);
        else if (!options.trace.empty())
            trace = std::make_unique<TraceWriter>(options.trace, options.traceFormat == "text"
                                                                     ? TraceFormat::Text
                                                                     : TraceFormat::Json);
        std::optional<RandomFaults> randomFaults;
        if (options.faultRate > 0)
            randomFaults.emplace(options.faultRate, options.seed);

        std::optional<LineTap> tap;
        if (options.tap)
            tap.emplace();

        std::printf("%s\n", terminal.slavePath().c_str());
        if (tap)
            std::printf("%s\n", tap->path().c_str());
        std::fflush(stdout);
        Simulator(terminal.master(), devices, trace.get(), randomFaults, options.stream,
                  lineTiming(options), wire.get(), tap ? &*tap : nullptr)
            .run(waitMask);
    } catch (const std::exception& error) {
        std::cerr << "tarvex-sim: " << error.what() << '\n';
        return ExitCode::failed;
    }
    return ExitCode::served;
}
