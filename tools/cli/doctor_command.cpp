// tarvex doctor: why exchanges on a port fail or come late, and what to do.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "exit_codes.hpp"
#include "low_latency_flag.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "port_holders.hpp"
#include "round_trips.hpp"
#include "serial_sysfs.hpp"
#include "subcommands.hpp"

namespace {
// The option values, bound directly to these fields by addDoctorCommand. Without an address
// nothing is timed. The initial values are the defaults.
struct Arguments {
    std::optional<unsigned> address;
    int command = 0;
    RequestKind kind = RequestKind::Byte;
    int exchanges = 100;
};

// Everything one run learns, filled step by step by the command's callback and then read by toJson
// and toText. An empty portProblem means that no error was caught while trying the port, and empty
// trips mean that there are no timings to show.
struct Findings {
    std::string port;
    std::string devicePath;
    SysfsPort sysfs;
    LowLatencyFlag lowLatency;
    PortHolders holders;
    std::string portProblem;
    std::optional<RoundTrips> trips;
    std::vector<std::string> advice;
};

// Follows links, so a name under /dev/serial/by-id becomes one such as /dev/ttyUSB0, whose last
// part probeSysfs looks up. A path that cannot be resolved is kept as given, and the later steps
// still run and report on it.
std::string resolve(const std::string& port) {
    std::error_code error;
    auto path = std::filesystem::canonical(port, error);
    return error ? port : path.string();
}

// Opens the port as every command does and, given an address, times exchanges.
void tryThePort(const GlobalOptions& options, const Arguments& arguments, Findings& findings) {
    // Covers both opening and timing, so a runtime_error from either ends up in portProblem
    // instead of ending the command, and the report is still printed. If timing throws, trips is
    // never assigned and stays empty.
    try {
        Bus bus(options);
        if (arguments.address)
            findings.trips = timeRoundTrips(bus, arguments.kind, *arguments.address,
                                            arguments.command, arguments.exchanges);
    } catch (const std::runtime_error& error) {
        findings.portProblem = error.what();
    }
}

// Turns the findings into advice, in the order it is printed. It has to run after tryThePort,
// whose portProblem and trips it reads, and before either report is made.
void adviseOn(Findings& findings, const Arguments& arguments) {
    auto& advice = findings.advice;
    // The error is known only by its text here, so this matches only when the exception's message
    // is exactly what strerror gives, with nothing added before or after it.
    if (findings.portProblem == std::strerror(ENOENT))
        advice.push_back(
            "there is no such port: give --port or set TARVEX_PORT; USB adapters appear "
            "as /dev/ttyUSB* and, by name, under /dev/serial/by-id/");
    if (findings.portProblem == std::strerror(EACCES))
        advice.push_back(
            "you may not open the port: add yourself to its group, usually dialout "
            "(sudo usermod -aG dialout $USER, then log in again)");
    // A port without a timer, or with one of 1 ms or less, gets no advice. With the 10 ms window,
    // a timer of 16 is said to make replies late, while one of 4 only brings the milder hint
    // below.
    if (auto latency = findings.sysfs.latencyTimerMs; latency && *latency > 1) {
        std::string fix = "echo 1 > " + findings.sysfs.latencyTimerPath;
        if (*latency >= replyWindowMs)
            advice.push_back("the adapter's latency timer (" + std::to_string(*latency) +
                             " ms) is not shorter than the " + std::to_string(replyWindowMs) +
                             " ms reply window, so replies arrive too late (DSC): " + fix);
        else
            advice.push_back("a latency timer of 1 ms leaves more of the reply window: " + fix);
    }
    // Compared with false on purpose: when the flag could not be read, set is empty and does not
    // equal false, so no advice is given. Writing !set would advise in that case too.
    if (findings.lowLatency.set == false)
        advice.push_back("the port does not hand bytes over at once: setserial " +
                         findings.devicePath + " low_latency");
    // On a pseudo-terminal the holder is most likely the device's own program.
    bool pseudoTerminal = findings.devicePath.rfind("/dev/pts/", 0) == 0;
    for (const PortHolder& holder : findings.holders.found)
        advice.push_back("process " + std::to_string(holder.pid) + " (" + holder.command +
                         ") has the port open" +
                         (pseudoTerminal ? "; expected if it plays the device on this "
                                           "pseudo-terminal, else it may take your replies"
                                         : " and may take replies meant for you"));
    if (findings.trips) {
        // A reply that needs most of the window fails as soon as the line is a little slower.
        double closeToWindow = 0.8 * replyWindowMs;
        // With a 10 ms window the limit is 8 ms, so replies of 8.0 and 9.5 ms count and one of 7.9
        // does not. Silent exchanges have no entry in answeredMs and are handled below.
        auto late =
            std::count_if(findings.trips->answeredMs.begin(), findings.trips->answeredMs.end(),
                          [closeToWindow](double ms) { return ms >= closeToWindow; });
        if (late > 0)
            advice.push_back(std::to_string(late) + " replies took " +
                             std::to_string(static_cast<int>(closeToWindow)) +
                             " ms or more, close to the " + std::to_string(replyWindowMs) +
                             " ms reply window");
    }
    // The address can be dereferenced here because trips are filled only when one was given.
    if (findings.trips && findings.trips->silent > 0) {
        std::string device = hexNumber(*arguments.address);
        advice.push_back(findings.trips->answeredMs.empty()
                             ? "device " + device +
                                   " never answered: check its address, the speed and the wiring"
                             : std::to_string(findings.trips->silent) +
                                   " exchanges got no reply within the window");
    }
}

// Each key is present on every run, with null for what is not known, so scripts need not test
// whether a key exists.
nlohmann::json toJson(const Findings& f) {
    nlohmann::json document{{"port", f.port}, {"device", f.devicePath}, {"name", f.sysfs.name}};
    // Both branches must be json for the conditional to compile; a default-made json is null.
    document["driver"] = f.sysfs.driver ? nlohmann::json(*f.sysfs.driver) : nlohmann::json();
    document["usb"] = nullptr;
    if (f.sysfs.usb)
        document["usb"] = {{"vendor_id", f.sysfs.usb->vendorId},
                           {"product_id", f.sysfs.usb->productId},
                           {"manufacturer", f.sysfs.usb->manufacturer},
                           {"product", f.sysfs.usb->product}};
    document["latency_timer_ms"] =
        f.sysfs.latencyTimerMs ? nlohmann::json(*f.sysfs.latencyTimerMs) : nlohmann::json();
    document["low_latency"] = {
        {"set", f.lowLatency.set ? nlohmann::json(*f.lowLatency.set) : nlohmann::json()},
        {"problem", f.lowLatency.problem}};
    // Made an array explicitly, so that no holders gives [] and not null.
    nlohmann::json holders = nlohmann::json::array();
    for (const PortHolder& holder : f.holders.found)
        holders.push_back({{"pid", holder.pid}, {"command", holder.command}});
    document["holders"] = holders;
    document["uninspected_processes"] = f.holders.uninspected;
    document["port_problem"] = f.portProblem;
    document["round_trips"] = nullptr;
    if (f.trips) {
        nlohmann::json bars = nlohmann::json::array();
        for (const HistogramBar& bar : histogram(*f.trips))
            bars.push_back({{"range", bar.label}, {"count", bar.count}});
        document["round_trips"] = {{"answered_ms", f.trips->answeredMs},
                                   {"no_reply", f.trips->silent},
                                   {"refusals", f.trips->refusals},
                                   {"histogram", bars}};
    }
    document["reply_window_ms"] = replyWindowMs;
    document["advice"] = f.advice;
    return document;
}

std::string toText(const Findings& f, const Arguments& arguments) {
    std::ostringstream out;
    out << "port          " << f.port;
    // The arrow appears only when resolving changed the path, as for a link.
    if (f.devicePath != f.port)
        out << " -> " << f.devicePath;
    out << "\ndriver        "
        << f.sysfs.driver.value_or("none (no serial device in sysfs: a pseudo-terminal?)");
    out << "\nUSB adapter   ";
    if (f.sysfs.usb)
        out << f.sysfs.usb->vendorId << ':' << f.sysfs.usb->productId << ' '
            << f.sysfs.usb->manufacturer << ' ' << f.sysfs.usb->product;
    else
        out << "none";
    out << "\nlatency timer ";
    if (f.sysfs.latencyTimerMs)
        out << *f.sysfs.latencyTimerMs << " ms (reply window " << replyWindowMs << " ms)";
    else
        out << "none (not a USB serial adapter)";
    // Three outcomes: set, not set, or the reason why the flag could not be read.
    out << "\nlow latency   "
        << (f.lowLatency.set ? (*f.lowLatency.set ? "set" : "not set") : f.lowLatency.problem);
    out << "\nheld open by  ";
    if (f.holders.found.empty())
        out << "no other process";
    for (size_t i = 0; i < f.holders.found.size(); ++i)
        out << (i == 0 ? "" : ", ") << f.holders.found[i].pid << " (" << f.holders.found[i].command
            << ')';
    if (f.holders.uninspected > 0)
        out << " (" << f.holders.uninspected << " processes could not be inspected)";
    out << "\nusable        " << (f.portProblem.empty() ? "yes" : "no: " + f.portProblem);
    if (f.trips) {
        out << "\nround trips   " << arguments.exchanges << " x " << operationName(arguments.kind)
            << '(' << hexNumber(*arguments.address) << ", " << hexNumber(arguments.command)
            << ")\n";
        // The padding is an unsigned subtraction, so a label must not exceed 12 characters. Bars
        // are scaled so that all requested exchanges together make 40 marks: 25 of 100 give 25 *
        // 40 / 100 = 10. Division rounds down, so 2 of 100 draw no mark, but the count is still
        // printed.
        for (const HistogramBar& bar : histogram(*f.trips))
            out << "  " << bar.label << std::string(12 - bar.label.size(), ' ')
                << std::string(static_cast<size_t>(bar.count * 40 / arguments.exchanges), '#')
                << ' ' << bar.count << '\n';
        for (const auto& [signal, count] : f.trips->refusals)
            out << "  answered " << signal << ' ' << count << " times\n";
    } else if (f.portProblem.empty()) {
        out << "\nround trips   not timed: give --address ADDR of a device on the bus\n";
    } else {
        // Ends the "usable" line; the other two branches end with a line break of their own, so
        // the advice starts on a new line each time.
        out << '\n';
    }
    out << (f.advice.empty() ? "no problems found" : "advice:");
    for (const std::string& line : f.advice)
        out << "\n  - " << line;
    return out.str();
}
}  // namespace

void addDoctorCommand(CLI::App& app, const GlobalOptions& options) {
    // Shared because parsing writes to these fields after this function has returned. The
    // callback's copy keeps them alive; options is captured by reference and must outlive the
    // parsing.
    auto arguments = std::make_shared<Arguments>();

    CLI::App* doctor = app.add_subcommand("doctor", "Check a port and time exchanges on it");
    doctor->add_option("-a,--address", arguments->address, "Device to time exchanges with")
        ->transform(numberIn(0, 255));
    doctor->add_option("-c,--command", arguments->command, "Command id of the timed request")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    // Names are mapped to request kinds through askKinds, in upper or lower case. The default text
    // is for the help only, so it must be kept in step with the initial value of Arguments::kind.
    doctor->add_option("-k,--kind", arguments->kind, "byte, word, long or data")
        ->transform(CLI::CheckedTransformer(askKinds, CLI::ignore_case).description(""))
        ->default_str("byte");
    // The lower limit matters to toText, which divides by this number; the upper one keeps count *
    // 40 at 4,000,000 or less, well within an int.
    doctor->add_option("-n,--exchanges", arguments->exchanges, "Number of timed exchanges")
        ->transform(numberIn(1, 100000))
        ->capture_default_str();
    doctor->footer(
        "Reports the port's driver and USB adapter, the adapter's latency timer and\n"
        "low-latency flag, other processes that hold the port open, and, with\n"
        "--address, a histogram of round trips against the 10 ms reply window;\n"
        "then the fixes to apply. On a pseudo-terminal the serial checks say so.\n"
        "Exits with 4 when the port cannot be opened.\n\n"
        "Examples:\n"
        "  tarvex doctor\n"
        "  tarvex --port /dev/ttyUSB0 doctor --address 5 --exchanges 200");

    // Looks at sysfs, the flag and the holders first and opens the port for exchanges last, so
    // those findings are there even when opening fails.
    doctor->callback([arguments, &options] {
        Findings findings;
        findings.port = options.port;
        findings.devicePath = resolve(options.port);
        // Tests point this at a made-up tree to play a USB adapter.
        const char* sysfsRoot = std::getenv("TARVEX_SYSFS_ROOT");
        // Only the sysfs lookup follows the variable; the flag and the holders are still read for
        // the real device path.
        findings.sysfs = probeSysfs(findings.devicePath, sysfsRoot ? sysfsRoot : "/sys");
        findings.lowLatency = readLowLatencyFlag(findings.devicePath);
        findings.holders = findPortHolders(findings.devicePath);
        tryThePort(options, *arguments, findings);
        adviseOn(findings, *arguments);
        printResult(options, toJson(findings), toText(findings, *arguments));
        // Thrown after printing, so a port that fails still gets its full report and advice. Other
        // findings, such as a slow timer or silent exchanges, do not change the exit code here.
        if (!findings.portProblem.empty())
            throw ReportedExit{ExitCode::system};
    });
}
