// tarvex: talk to a device on the bus from the shell. Parses the command
// line, runs one subcommand and turns its outcome into an exit code.
#include <CLI/CLI.hpp>
#include <stdexcept>

#include "exchange.hpp"
#include "exit_codes.hpp"
#include "global_options.hpp"
#include "output.hpp"
#include "signal_text.hpp"
#include "stop_request.hpp"
#include "subcommands.hpp"

namespace {
const char* const description =
    "tarvex: ask and command devices on an RS-485 bus, scan it, read its stream\n"
    "and diagnose the port.";

const char* const footer =
    "Numbers are decimal or 0x hex; hex bytes are written 05 10 or 0510.\n"
    "The port defaults to $TARVEX_PORT, else /dev/ttyUSB0.\n\n"
    "Exit codes:\n"
    "  0  success\n"
    "  2  usage error: bad arguments, or a request over the size limits\n"
    "  3  the device answered with a signal the request refuses (such as ACN or\n"
    "     NOD), or did not answer within 10 ms (DSC)\n"
    "  4  system failure: the port is missing, not a terminal or not usable\n"
    "  130  interrupted by Ctrl-C or SIGTERM (the port is restored first)\n\n"
    "Examples:\n"
    "  tarvex --port /dev/ttyUSB0 ask byte 5 0x10\n"
    "  tarvex send 5 0x20 --byte 1\n"
    "  tarvex raw 05 10 --trace\n"
    "  tarvex scan --from 1 --to 31\n"
    "  tarvex stream --count 10\n"
    "  tarvex doctor --address 5\n\n"
    "Run tarvex COMMAND --help for each command's options.";
}  // namespace

int main(int argc, char** argv) {
    CLI::App app(description, "tarvex");
    app.footer(footer);
    app.set_version_flag("--version", TARVEX_VERSION);
    app.require_subcommand(1);
    GlobalOptions options;
    addGlobalOptions(app, options);
    addAskCommand(app, options);
    addRawCommand(app, options);
    addSendCommand(app, options);
    addScanCommand(app, options);
    addStreamCommand(app, options);
    addDoctorCommand(app, options);

    // Ctrl-C cuts the exchange in progress short (its wait fails with EINTR)
    // instead of killing the process, so the port's settings are restored.
    StopRequest stop;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help is a ParseError of exit code 0 in CLI11; every other one is usage.
        return app.exit(error) == 0 ? ExitCode::success : ExitCode::usage;
    } catch (const ReportedExit& reported) {
        return reported.code;
    } catch (const Interrupted&) {
        printFailure(options, "interrupted", "interrupted");
        return ExitCode::interrupted;
    } catch (const BaseRS485::ErrSignal& signal) {
        // EER also stands for a reply of another kind than asked for; the bytes tell.
        bool hint = !options.trace && signal.what() == Signal::abbrev(SignalCode::EER);
        printFailure(options, "signal",
                     "device signal " + describeSignal(signal.what()) +
                         (hint ? "; --trace shows the reply" : ""),
                     {{"signal", signal.what()}, {"signal_message", signalMessage(signal.what())}});
        return ExitCode::signal;
    } catch (const std::invalid_argument& error) {
        // The library's size limits on requests.
        printFailure(options, "usage", error.what());
        return ExitCode::usage;
    } catch (const std::runtime_error& error) {
        if (stop.requested()) {
            printFailure(options, "interrupted", "interrupted");
            return ExitCode::interrupted;
        }
        // ErrFatal, and the plain runtime_error for a file that is no terminal.
        printFailure(options, "system", options.port + ": " + error.what());
        return ExitCode::system;
    } catch (const std::exception& error) {
        // Such as running out of memory: still a message rather than an abort.
        printFailure(options, "system", error.what());
        return ExitCode::system;
    }
    return ExitCode::success;
}
