// tarvex doctor: why exchanges on a port fail or come late, and what to do.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "doctor_findings.hpp"
#include "doctor_report.hpp"
#include "exit_codes.hpp"
#include "kind_choice.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "port_descriptor.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "subcommands.hpp"
#include "tty_device.hpp"

namespace {
// Follows symbolic links, so a link to a port becomes the device file itself. findPortHolders
// needs that form, since it compares the path with the link targets under /proc. When the path
// cannot be resolved, such as for a port that does not exist, the name comes back as given and the
// later checks report on it.
std::string resolve(const std::string& port) {
    std::error_code error;
    auto path = std::filesystem::canonical(port, error);
    return error ? port : path.string();
}

// A failure here is only noted: rs485 stays empty, rs485Problem holds the reason, and the checks
// after it still run. rs485Text reads the two together.
void askRS485Mode(Findings& findings) {
    try {
        PortDescriptor port(findings.devicePath);
        findings.rs485 = probeRS485Mode(port.fd());
    } catch (const std::runtime_error& error) {
        findings.rs485Problem = error.what();
    }
}

// Doctor's own descriptor beside the library's: after a DSC it listens for
// the reply that comes after the window (in ms after the exchange began),
// and after a failed exchange it waits until the line is quiet.
LineWatch lineWatch(const PortDescriptor& line) {
    // Accepts whatever was heard, so listen returns at the first piece instead of using up its
    // time.
    auto anything = [](const Heard&) { return true; };
    LineWatch watch;
    // Both functions hold the descriptor by reference, so the watch must not outlive it.
    // tryThePort keeps its descriptor alive for the whole of timeRoundTrips.
    watch.lateReply = [&line, anything](SteadyClock::time_point start) -> std::optional<double> {
        // The end is counted from the start of the exchange, not from this call: when 20 ms have
        // already gone by, 480 ms of the 500 are left to listen.
        Heard heard =
            listen(line.fd(), start, start + std::chrono::milliseconds(lateListenMs), anything);
        if (heard.empty())
            return std::nullopt;
        return heard.front().atMs;
    };
    watch.settle = [&line, anything] {
        // Set once, before the loop, so a line that never falls silent cannot hold doctor here
        // beyond quietBoundMs.
        auto giveUp = SteadyClock::now() + std::chrono::milliseconds(quietBoundMs);
        for (;;) {
            auto now = SteadyClock::now();
            // Each pass asks for a full reply window of silence, cut short only by the bound. A
            // byte heard on the way starts a new window.
            auto quietAt = std::min(giveUp, now + std::chrono::milliseconds(replyWindowMs));
            if (listen(line.fd(), now, quietAt, anything).empty() || SteadyClock::now() >= giveUp)
                return;
        }
    };
    return watch;
}

// Opens the port as every command does and, given an address, writes one
// request itself to hear what the line hands back, then times exchanges.
void tryThePort(const GlobalOptions& options, const DoctorArguments& arguments,
                Findings& findings) {
    try {
        // Constructed even without an address, because opening the port is itself a check: a
        // failure lands in portProblem, and without one the report calls the port usable.
        Bus bus(options);
        if (!arguments.address)
            return;
        PortDescriptor line(findings.devicePath);
        // Runs before the timing, so the echo and a slow reply are known from one request on the
        // raw line. The casts lose nothing from values given as options, which are limited to 0 to
        // 255.
        findings.lineAnswer =
            probeAnswer(line.fd(), {static_cast<unsigned char>(*arguments.address),
                                    static_cast<unsigned char>(arguments.command)});
        // Created before the timing and filled in place, so an interruption or error halfway
        // leaves the exchanges recorded until then in the findings.
        findings.trips.emplace();
        timeRoundTrips(bus, arguments.kind, *arguments.address, arguments.command,
                       arguments.exchanges, *findings.trips, lineWatch(line));
    } catch (const Interrupted&) {
        findings.interrupted = true;
    } catch (const std::runtime_error& error) {
        findings.portProblem = error.what();
        // The exception is judged by its text, so only a message that equals the system's wording
        // for EACCES, with nothing added, gets the owner, group and mode read.
        if (findings.portProblem == std::strerror(EACCES))
            findings.permissions = readPortPermissions(findings.devicePath);
    }
}

// The order decides when several things hold: an interrupted run without one usable reply exits as
// interrupted, and a port problem outranks missing replies.
int exitCode(const Findings& findings) {
    if (findings.interrupted)
        return interruptedExitCode();
    if (!findings.portProblem.empty())
        return ExitCode::system;
    if (findings.noUsableReply())
        return ExitCode::signal;
    return ExitCode::success;
}
// Tests in the same order as exitCode, so that kind and exit code agree. Call it only when that
// code is not success, since the last return assumes a failure.
Json doctorError(const Findings& findings) {
    if (findings.interrupted)
        return {{"kind", "interrupted"}, {"message", "interrupted"}};
    if (!findings.portProblem.empty())
        return {{"kind", "system"}, {"message", findings.port + ": " + findings.portProblem}};
    if (findings.echoWithoutEcho())
        return {{"kind", "signal"},
                {"message", "the line does not echo what it sends: drop --local-echo"}};
    return {{"kind", "signal"},
            {"message", "no exchange got a usable reply within the " +
                            std::to_string(replyWindowMs) + " ms reply window"}};
}
}  // namespace

void addDoctorCommand(CLI::App& app, const GlobalOptions& options) {
    // Shared because parsing fills the values and the callback reads them after this function has
    // returned. The callback's copy of the pointer keeps them alive; options is held by reference
    // and must outlive the app.
    auto arguments = std::make_shared<DoctorArguments>();

    CLI::App* doctor = app.add_subcommand("doctor", "Check a port and time exchanges on it");
    doctor
        ->add_option("-a,--address", arguments->address,
                     "Device to time exchanges with (default: none, nothing is sent)")
        ->transform(numberIn(0, 255));
    doctor->add_option("-c,--command", arguments->command, "Command id of the timed request")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    doctor->add_option("-k,--kind", arguments->kind, "byte, word, long or data")
        ->type_name("KIND")
        ->transform(kindChoice(askKinds))
        ->default_str("byte");
    doctor->add_option("-n,--exchanges", arguments->exchanges, "Number of timed exchanges")
        ->transform(numberIn(1, 100000))
        ->capture_default_str();
    doctor->footer(
        "Reports the port's driver and USB adapter, the adapter's latency timer and\n"
        "low-latency flag, the kernel's RS-485 mode, other processes that hold the\n"
        "port open and, when it cannot be opened, its owner, group and mode. With\n"
        "--address it sends one request itself and listens 500 ms, to hear an\n"
        "adapter that echoes what it sends and a device that answers late; then it\n"
        "times --exchanges requests against the " +
        std::to_string(replyWindowMs) +
        " ms reply window, each from its\n"
        "own request: after a silence it listens for the late reply, after a failed\n"
        "exchange it waits for a quiet line. It ends with the fixes to apply.\n\n"
        "Exits with 4 when the port cannot be used, 3 when no exchange got a reply\n"
        "within the window (or each took the adapter's echo for one, or waited for\n"
        "an echo that --local-echo expects and the line never gives), 130 when\n"
        "interrupted, after printing what it measured.\n\n"
        "Examples:\n"
        "  tarvex doctor\n"
        "  tarvex doctor --address 5 --exchanges 200\n"
        "  tarvex --local-echo doctor --address 5     # against tarvex-sim --echo");

    doctor->callback([arguments, &options] {
        Findings findings;
        findings.port = options.port;
        findings.devicePath = resolve(options.port);
        findings.localEcho = options.localEcho;
        // Tests point this at a made-up tree to play a USB adapter.
        const char* sysfsRoot = std::getenv("TARVEX_SYSFS_ROOT");
        findings.sysfs = probeSysfs(findings.devicePath, sysfsRoot ? sysfsRoot : "/sys");
        findings.nature =
            examinePort(findings.devicePath, findings.sysfs, sysfsRoot ? sysfsRoot : "/sys");
        findings.lowLatency = readLowLatencyFlag(findings.devicePath);
        findings.holders = findPortHolders(findings.devicePath);
        askRS485Mode(findings);
        // Comes after the checks that need no exchange, so their findings are complete even when
        // the port cannot be opened or the user stops the timing.
        tryThePort(options, *arguments, findings);
        // Catches a stop requested during a step that did not throw Interrupted.
        if (stopRequested())
            findings.interrupted = true;
        // Needs all the findings, the interruption included, and must come before doctorJson and
        // doctorText, which both print the advice.
        adviseOn(findings, *arguments);
        int code = exitCode(findings);
        Json report = doctorJson(findings);
        // The report is doctor's result even when the port fails, so a
        // failure rides in it as the one rule for --json has it: "error".
        if (code != ExitCode::success)
            report["error"] = doctorError(findings);
        // Printed before the throw below, so a failed or interrupted run still shows what it
        // found.
        printResult(options, report, doctorText(findings, *arguments));
        if (code != ExitCode::success) {
            std::cerr << "tarvex: " << doctorError(findings)["message"].get<std::string>() << '\n';
            throw ReportedExit{code};
        }
    });
}
