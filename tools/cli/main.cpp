// tarvex: talk to a device on the bus from the shell. Parses the command
// line, runs one subcommand and turns its outcome into an exit code.
#include <CLI/CLI.hpp>
#include <optional>
#include <stdexcept>

#include "command_line.hpp"
#include "exchange.hpp"
#include "exit_codes.hpp"
#include "global_options_setup.hpp"
#include "help_formatter.hpp"
#include "output.hpp"
#include "refused_reply.hpp"
#include "signal_text.hpp"
#include "standard_descriptors.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "subcommands.hpp"

namespace {
const char* const description =
    "tarvex: ask and command devices on an RS-485 bus, scan it, read its stream,\n"
    "capture its traffic and diagnose the port.";

// The exit codes from the constants the commands return.
std::string footerText() {
    auto code = [](int value) { return "  " + std::to_string(value) + "  "; };
    return "Numbers are decimal or 0x hex; hex bytes are written 05 10, 0510 or \"05 10\".\n"
           "The port defaults to $TARVEX_PORT, else /dev/ttyUSB0.\n\n"
           "Exit codes:\n" +
           code(ExitCode::success) + "success\n" + code(ExitCode::usage) +
           "usage error: bad arguments, or a request over the size limits\n" +
           code(ExitCode::signal) +
           "the device answered with a signal or data the request refuses (such as\n"
           "     ACN or NOD), or did not answer within " +
           std::to_string(replyWindowMs) +
           " ms (DSC); stream: --count or\n"
           "     any frame not reached by --timeout\n" +
           code(ExitCode::system) +
           "system failure: the port is missing, not a terminal or not usable\n" +
           code(ExitCode::hangup) +
           "the terminal went away (SIGHUP); the port is restored first\n" +
           code(ExitCode::interrupted) +
           "interrupted by Ctrl-C or SIGTERM; the port is restored first\n\n"
           "Examples:\n"
           "  tarvex ask byte 5 0x11\n"
           "  tarvex send 5 0x21 --byte 1\n"
           "  tarvex raw 05 10 --trace\n"
           "  tarvex scan --from 1 --to 31\n"
           "  tarvex stream --count 10      # against tarvex-sim --stream\n"
           "  tarvex capture --count 20 --duration 2\n"
           "  tarvex doctor --address 5\n\n"
           "Run tarvex COMMAND --help (or tarvex help COMMAND) for each command's options.";
}

void addHelpCommand(CLI::App& app) {
    auto name = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand("help", "Show this help, or the help of one command");
    help->add_option("COMMAND", *name, "The command to explain");
    help->footer("Examples:\n  tarvex help\n  tarvex help ask");
    help->callback([&app, name] {
        if (name->empty()) {
            // app.help() would show the help of the selected command: this one.
            std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                        CLI::AppFormatMode::Normal);
            return;
        }
        CLI::App* command = findCommand(app, *name);
        if (command == nullptr)
            throw CLI::ValidationError("COMMAND", "unknown command '" + *name + "'");
        std::cout << command->help("tarvex");
    });
}

std::string unknownCommandMessage(const CLI::App& app, const std::string& word) {
    std::string nearest = nearestCommand(app, word);
    return "unknown command '" + word + "'" +
           (nearest.empty() ? "." : "; did you mean '" + nearest + "'?") +
           " Run 'tarvex --help' for the commands.";
}

int refused(const GlobalOptions& options, const RefusedReply& reply) {
    std::string abbrev = reply.what();
    Json details{{"signal", abbrev},
                 {"signal_message", signalMessage(abbrev)},
                 {"expected", reply.expected}};
    std::string message;
    if (reply.data) {
        // A data reply of a length the request does not take: the library
        // calls it EER, but the bytes say what it was.
        details["got"] = reply.data->size();
        details["data"] = hexText(*reply.data);
        message = "expected " + reply.expected + ", got " + std::to_string(reply.data->size()) +
                  (reply.data->empty() ? "" : ": " + spacedHex(*reply.data)) + " (" + abbrev + ")";
    } else {
        bool hint = !options.trace && abbrev == Signal::abbrev(SignalCode::EER);
        message = "device signal " + describeSignal(abbrev) +
                  (hint ? "; --trace=wire shows the reply" : "");
    }
    printFailure(options, "signal", message, details);
    return ExitCode::signal;
}

// ErrFatal, and the plain runtime_error for a file that is no terminal; or
// the EINTR of a wait that a stop signal cut short.
int failed(const GlobalOptions& options, const std::runtime_error& error) {
    if (stopRequested()) {
        printFailure(options, "interrupted", "interrupted");
        return interruptedExitCode();
    }
    printFailure(options, "system", options.port + ": " + error.what());
    return ExitCode::system;
}

void addCommands(CLI::App& app, GlobalOptions& options) {
    wrapHelp(app);
    app.footer(footerText());
    app.set_version_flag("--version", TARVEX_VERSION);
    app.require_subcommand(1);
    addGlobalOptions(app, options);
    addAskCommand(app, options);
    addRawCommand(app, options);
    addSendCommand(app, options);
    addScanCommand(app, options);
    addStreamCommand(app, options);
    addCaptureCommand(app, options);
    addDoctorCommand(app, options);
    addRS485Command(app, options);
    addHelpCommand(app);
    listGlobalOptionsInSubcommandHelp(app);
}

// The usage errors known before parsing: no command, or an unknown one.
std::optional<int> refuseMissingCommand(CLI::App& app, const GlobalOptions& options,
                                        const std::string& command, int argc, char** argv) {
    if (asksForHelpOrVersion(argc, argv))
        return std::nullopt;
    if (command.empty()) {
        printFailure(options, "usage",
                     "a command is required. Run 'tarvex --help' for the commands.");
        return ExitCode::usage;
    }
    if (findCommand(app, command) == nullptr) {
        printFailure(options, "usage", unknownCommandMessage(app, command));
        return ExitCode::usage;
    }
    return std::nullopt;
}

std::string extrasMessage(CLI::App& app) {
    // CLI11 lists the extra arguments last first; people read them as typed.
    std::string extras;
    for (const std::string& extra : app.remaining(true))
        extras += (extras.empty() ? "'" : " '") + extra + "'";
    return "not expected: " + extras + ". ";
}

// Parses the command line and runs the command it names; every way it can
// end becomes the exit code the help promises.
int parseAndRun(CLI::App& app, const GlobalOptions& options, const std::string& usageHint, int argc,
                char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError&) {
        printFailure(options, "usage", extrasMessage(app) + usageHint);
        return ExitCode::usage;
    } catch (const CLI::ParseError& error) {
        // Help and version are ParseErrors of exit code 0 in CLI11.
        if (error.get_exit_code() == 0)
            return app.exit(error);
        printFailure(options, "usage", std::string(error.what()) + ". " + usageHint);
        return ExitCode::usage;
    } catch (const ReportedExit& reported) {
        return reported.code;
    } catch (const Interrupted& stop) {
        printFailure(options, "interrupted", "interrupted", stop.partial);
        return interruptedExitCode();
    } catch (const RefusedReply& reply) {
        return refused(options, reply);
    } catch (const BaseRS485::ErrSignal& signal) {
        return refused(options, RefusedReply(signal, "", std::nullopt));
    } catch (const std::invalid_argument& error) {
        // The library's size limits on requests.
        printFailure(options, "usage", error.what());
        return ExitCode::usage;
    } catch (const std::runtime_error& error) {
        return failed(options, error);
    } catch (const std::exception& error) {
        // Such as running out of memory: still a message rather than an abort.
        printFailure(options, "system", error.what());
        return ExitCode::system;
    }
    return ExitCode::success;
}
}  // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    CLI::App app(description, "tarvex");
    GlobalOptions options;
    addCommands(app, options);

    // A usage error is known before CLI11 has set --json, and follows the
    // same rule as every other failure.
    options.json = wantsJson(argc, argv);
    if (options.json && asksForVersionOnly(argc, argv)) {
        printResult(options, {{"version", TARVEX_VERSION}}, TARVEX_VERSION);
        return ExitCode::success;
    }
    std::string command = commandWord(app, argc, argv);
    if (auto refusal = refuseMissingCommand(app, options, command, argc, argv))
        return *refusal;
    std::string usageHint =
        "Run 'tarvex " + (findCommand(app, command) ? command + " " : "") + "--help' for more.";

    // A stop signal cuts the exchange in progress short (its wait fails with
    // EINTR) instead of killing the process, so the port's settings are restored.
    catchStopSignals();
    return parseAndRun(app, options, usageHint, argc, argv);
}
