// Printing doctor's findings: a report for people, one document for scripts.
#include "doctor_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "hex_text.hpp"
#include "output.hpp"
#include "rs485_text.hpp"
#include "tty_device.hpp"

namespace {
// Turns an empty optional into JSON null, so a script finds the key with no value instead of no
// key.
template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json();
}

// One decimal below 10 and none from there on: 3.27 gives "3.3 ms", 12.4 gives "12 ms".
std::string ms(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(value < 10 ? 1 : 0) << value << " ms";
    return text.str();
}

// Without a result there are two cases: no problem text means the question was never put,
// otherwise the text says why it failed.
std::string rs485Text(const Findings& f) {
    if (!f.rs485)
        return f.rs485Problem.empty() ? "not checked" : "cannot ask: " + f.rs485Problem;
    // The first three cases return with an explanation of their own. Readable and Settable leave
    // the switch and share the plain summary at the end.
    switch (f.rs485->access) {
    case RS485Access::Unsupported:
        return "not supported by the driver (pseudo-terminals and USB adapters have none; "
               "an adapter switches its transceiver itself)";
    case RS485Access::ReadOnly:
        return "readable but not settable: " + modeSummary(f.rs485->mode) +
               " (the driver has no RS-485 mode)";
    case RS485Access::Refused:
        return modeSummary(f.rs485->mode) + " (the driver refuses to set it again)";
    case RS485Access::Readable:
    case RS485Access::Settable:
        break;
    }
    return modeSummary(f.rs485->mode);
}

// Goes from the most to the least specific: a timer value if there is one, then a USB adapter
// without a timer, then no USB adapter at all.
std::string latencyText(const Findings& f) {
    if (f.sysfs.latencyTimerMs)
        return std::to_string(*f.sysfs.latencyTimerMs) + " ms (reply window " +
               std::to_string(replyWindowMs) + " ms)";
    if (f.sysfs.usb)
        return "none: this USB adapter's driver (" + f.sysfs.driver.value_or("unknown") +
               ") has no adjustable latency timer";
    return "none (not a USB serial adapter)";
}

// The lines of what sysfs, the driver and the file's mode say.
std::string serialLines(const Findings& f, bool missing) {
    // Each entry begins with a newline instead of ending with one, so the block can follow
    // doctorText's kind line directly and the next entry can follow the block.
    std::ostringstream out;
    // Without a driver the reason is chosen in order: a missing port first, then a
    // pseudo-terminal, then a device that sysfs does not know as serial.
    out << "\ndriver        "
        << f.sysfs.driver.value_or(missing ? "none: the port does not exist"
                                   : f.nature.kind == PortKind::PseudoTerminal
                                       ? "none (a pseudo-terminal has none)"
                                       : "none (no serial device in sysfs)");
    out << "\nUSB adapter   ";
    if (f.sysfs.usb)
        out << f.sysfs.usb->vendorId << ':' << f.sysfs.usb->productId << ' '
            << f.sysfs.usb->manufacturer << ' ' << f.sysfs.usb->product;
    else
        out << (isNativeUart(f.sysfs) ? "none (a native UART)" : "none");
    out << "\nlatency timer " << latencyText(f);
    // The optional itself says whether the flag could be read, the value inside it whether the
    // flag is on. Testing only the first would print "set" for a flag that is off.
    out << "\nlow latency   "
        << (f.lowLatency.set ? (*f.lowLatency.set ? "set" : "not set") : f.lowLatency.problem);
    out << "\nrs485 mode    " << rs485Text(f);
    // Filled in by tryThePort only when access was denied, so this line is absent from other
    // reports.
    if (f.permissions)
        out << "\npermissions   owner " << f.permissions->owner << ", group "
            << f.permissions->group << ", " << f.permissions->modeText;
    return out.str();
}

// The first few holders by pid and name, and how many more there are.
std::string holdersText(const PortHolders& holders) {
    std::string text = holders.found.empty() ? "no other process" : "";
    // With five holders this names three, and the remainder below reads "and 2 more".
    for (size_t i = 0; i < holders.found.size() && i < namedHolders; ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(holders.found[i].pid) + " (" +
                holders.found[i].command + ')';
    if (holders.found.size() > namedHolders)
        text += " and " + std::to_string(holders.found.size() - namedHolders) + " more";
    // Added even after "no other process", because a process that could not be inspected may still
    // hold the port.
    if (holders.uninspected > 0)
        text += " (" + std::to_string(holders.uninspected) + " processes could not be inspected)";
    return text;
}

// These names are values in the JSON report, so changing one changes what scripts read. Unknown
// leaves the switch for the final return, which also serves a value outside the list.
const char* kindName(PortKind kind) {
    switch (kind) {
    case PortKind::Missing:
        return "missing";
    case PortKind::NotDevice:
        return "not_device";
    case PortKind::NotTerminal:
        return "not_terminal";
    case PortKind::PseudoTerminal:
        return "pseudo_terminal";
    case PortKind::Terminal:
        return "terminal";
    case PortKind::SerialPort:
        return "serial_port";
    case PortKind::Unknown:
        break;
    }
    return "unknown";
}

// An echo and a reply that came after 12.4 ms give "echo of the request, then a reply after 12
// ms".
std::string lineAnswerText(const LineAnswer& answer) {
    std::string text = answer.echoed ? "echo of the request, then " : "";
    if (answer.replyMs)
        return text + "a reply after " + ms(*answer.replyMs);
    return text + "no reply within " + std::to_string(lateListenMs) + " ms";
}
}  // namespace

// Sections that may be missing are set to null first and replaced when there is something to tell,
// so the top-level keys set here are the same in every report. The callback adds "error" on
// failure.
Json doctorJson(const Findings& f) {
    Json document{{"port", f.port},
                  {"device", f.devicePath},
                  {"kind", kindName(f.nature.kind)},
                  {"what", f.nature.description},
                  {"name", f.sysfs.name}};
    document["driver"] = orNull(f.sysfs.driver);
    document["usb"] = nullptr;
    if (f.sysfs.usb)
        document["usb"] = {{"vendor_id", f.sysfs.usb->vendorId},
                           {"product_id", f.sysfs.usb->productId},
                           {"manufacturer", f.sysfs.usb->manufacturer},
                           {"product", f.sysfs.usb->product}};
    document["native_uart"] = isNativeUart(f.sysfs);
    document["latency_timer_ms"] = orNull(f.sysfs.latencyTimerMs);
    document["low_latency"] = {{"set", orNull(f.lowLatency.set)},
                               {"problem", f.lowLatency.problem}};
    document["permissions"] = nullptr;
    if (f.permissions)
        document["permissions"] = {{"owner", f.permissions->owner},
                                   {"group", f.permissions->group},
                                   {"mode", f.permissions->modeText}};
    document["rs485"] = nullptr;
    // For an unsupported port the mode is null, just as rs485Text leaves it out, since there is no
    // mode to describe.
    if (f.rs485)
        document["rs485"] = {
            {"access", accessName(f.rs485->access)},
            {"mode",
             f.rs485->access == RS485Access::Unsupported ? Json() : modeJson(f.rs485->mode)}};
    // Made an array from the start, so that no holders gives an empty list and not null.
    Json holders = Json::array();
    for (const PortHolder& holder : f.holders.found)
        holders.push_back({{"pid", holder.pid}, {"command", holder.command}});
    document["holders"] = holders;
    document["uninspected_processes"] = f.holders.uninspected;
    document["port_problem"] = f.portProblem;
    document["local_echo"] = f.localEcho;
    document["line_answer"] = nullptr;
    if (f.lineAnswer)
        document["line_answer"] = {{"echo", f.lineAnswer->echoed},
                                   {"reply_ms", orNull(f.lineAnswer->replyMs)},
                                   {"heard", hexText(f.lineAnswer->heard)}};
    document["round_trips"] = nullptr;
    if (f.trips) {
        Json bars = Json::array();
        for (const HistogramBar& bar : histogram(*f.trips))
            bars.push_back({{"range", bar.label}, {"count", bar.count}});
        document["round_trips"] = {
            {"exchanges", f.trips->done}, {"answered_ms", f.trips->answeredMs},
            {"broken", f.trips->broken},  {"no_reply", f.trips->silent},
            {"late_ms", f.trips->lateMs}, {"refusals", f.trips->refusals},
            {"gave_up", f.trips->gaveUp}, {"histogram", bars}};
    }
    document["interrupted"] = f.interrupted;
    document["never_answered"] = f.neverAnswered();
    // Null when no exchanges were timed, so false means that they were tried and none was usable.
    document["usable_reply"] = f.trips ? Json(!f.noUsableReply()) : Json();
    document["reply_window_ms"] = replyWindowMs;
    document["advice"] = f.advice;
    return document;
}

std::string doctorText(const Findings& f, const DoctorArguments& arguments) {
    std::ostringstream out;
    out << "port          " << f.port;
    // Shown only when resolving changed the name, as it does for a link.
    if (f.devicePath != f.port)
        out << " -> " << f.devicePath;
    out << "\nkind          " << f.nature.description;
    // portProblem holds only text, so a missing port is recognised by the system's wording for
    // ENOENT.
    bool missing = f.portProblem == std::strerror(ENOENT);
    // A file that is no terminal has no driver, adapter or line settings to show.
    if (isTerminalKind(f.nature.kind) || missing)
        out << serialLines(f, missing);
    out << "\nheld open by  " << holdersText(f.holders);
    out << "\nusable        " << (f.portProblem.empty() ? "yes" : "no: " + f.portProblem);
    if (f.lineAnswer)
        out << "\nline answer   " << lineAnswerText(*f.lineAnswer)
            << (f.localEcho ? " (--local-echo on)" : "");
    if (f.trips) {
        // The address can be read without a check here: tryThePort creates trips only after it has
        // found one.
        out << "\nround trips   " << f.trips->done << " x " << operationName(arguments.kind) << '('
            << hexNumber(*arguments.address) << ", " << hexNumber(arguments.command) << ")\n";
        // At least 1, because an interruption before the first finished exchange leaves done at
        // zero and the bars divide by it.
        int scale = std::max(f.trips->done, 1);
        // Labels are padded to 12 columns, and a full bar is 40 marks: 25 of 100 exchanges draw
        // 10. Division rounds down, so 2 of 100 draw none, and the count after the bar still shows
        // them.
        for (const HistogramBar& bar : histogram(*f.trips))
            out << "  " << bar.label << std::string(12 - bar.label.size(), ' ')
                << std::string(static_cast<size_t>(bar.count * 40 / scale), '#') << ' ' << bar.count
                << '\n';
        for (const auto& [signal, count] : f.trips->refusals)
            out << "  answered " << signal << ' ' << count << " times\n";
        // The smallest and largest are read through iterators, which point at no element when the
        // list is empty.
        if (!f.trips->lateMs.empty()) {
            auto [least, most] =
                std::minmax_element(f.trips->lateMs.begin(), f.trips->lateMs.end());
            // Compares the printed forms, not the values: 12.1 and 12.4 both read "12 ms" and are
            // shown once instead of as a range.
            out << "  late        " << f.trips->lateMs.size() << " of the silent heard "
                << (ms(*least) == ms(*most) ? ms(*least) : ms(*least) + " to " + ms(*most))
                << " after the request\n";
        }
    } else if (f.portProblem.empty() && !f.interrupted) {
        out << "\nround trips   not timed: give --address ADDR of a device on the bus\n";
    } else {
        // Ends the "usable" or "line answer" line, as the other two branches do with their own
        // text, so what follows starts on a new line.
        out << '\n';
    }
    if (f.interrupted)
        out << "interrupted   "
            << (f.trips ? "after " + std::to_string(f.trips->done) + " of " +
                              std::to_string(arguments.exchanges) + " exchanges"
                        : "before the round trips")
            << '\n';
    // An interrupted run without advice says "so far", because the checks it did not reach might
    // have found something.
    out << (f.advice.empty() ? (f.interrupted ? "no problems found so far" : "no problems found")
                             : "advice:");
    for (const std::string& line : f.advice)
        out << "\n  - " << line;
    return out.str();
}
