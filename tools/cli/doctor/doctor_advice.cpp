// Judging doctor's findings: each problem with its likely cause and fix.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "doctor_findings.hpp"
#include "output.hpp"
#include "tty_device.hpp"

namespace {
// Turns the findings of a diagnosis into sentences of advice. Each adviseOn helper looks at one
// aspect, returns without a word if that gives no cause for concern, and otherwise appends to the
// shared advice list; adviseOn runs them in a fixed order that the wording depends on. The
// Findings methods at the end combine the single line test with the series of round trips into
// verdicts. Apart from the advice list, the findings are only read.
std::string ms(double value) {
    return std::to_string(static_cast<int>(value + 0.5)) + " ms";
}

std::string window() {
    return std::to_string(replyWindowMs) + " ms reply window";
}

// The problem is known only by its text, so it is matched against strerror's wording for the same
// errors. The specific causes come first; a port that is no terminal is explained next, and what
// remains is passed on as it is. An access error without permission details falls through to these
// last two.
void adviseOnOpening(const Findings& f, std::vector<std::string>& advice) {
    if (f.portProblem.empty())
        return;
    if (f.portProblem == std::strerror(ENOENT))
        advice.push_back(
            "there is no such port: give --port or set TARVEX_PORT; USB adapters appear "
            "as /dev/ttyUSB* or /dev/ttyACM* and, by name, under /dev/serial/by-id/");
    else if (f.portProblem == std::strerror(EACCES) && f.permissions)
        advice.push_back(permissionAdvice(*f.permissions, f.devicePath,
                                          f.nature.kind == PortKind::PseudoTerminal));
    else if (!isTerminalKind(f.nature.kind))
        advice.push_back("the port cannot be used: " + f.portProblem + ": " + f.devicePath +
                         " is " + f.nature.description +
                         "; give --port a serial port, such as /dev/ttyUSB0 or /dev/ttyAMA0, "
                         "or the pseudo-terminal tarvex-sim prints");
    else
        advice.push_back("the port cannot be used: " + f.portProblem);
}

// Speaks up in two cases only: the driver cannot change the mode, which leaves a change of
// hardware, or it can and the mode is off, which a command cures. A port with the mode already on
// gets no advice.
void adviseOnRS485(const Findings& f, std::vector<std::string>& advice) {
    if (!f.rs485 || !isNativeUart(f.sysfs))
        return;
    const RS485ModeResult& mode = *f.rs485;
    std::string uart = "on a native UART (" + f.sysfs.name + ")";
    if (mode.access == RS485Access::ReadOnly || mode.access == RS485Access::Refused)
        advice.push_back(uart +
                         " whose driver cannot switch RTS for RS-485, a transceiver switched by "
                         "RTS never sends or never lets go of the bus: use one with automatic "
                         "direction control, or a port whose driver has the mode");
    else if (mode.access == RS485Access::Settable && !mode.mode.enabled)
        advice.push_back(uart +
                         " the kernel's RS-485 mode is off, so RTS does not follow the frames: a "
                         "transceiver switched by RTS then never sends, or never lets go of the "
                         "bus (DSC). Unless it switches itself: tarvex --port " +
                         f.port + " rs485 set --rts-on-send high --rts-after-send low");
}

void adviseOnEcho(const Findings& f, std::vector<std::string>& advice) {
    // The option without an echo is handled first, because the test below returns for every line
    // that did not echo.
    if (f.echoWithoutEcho()) {
        advice.push_back(
            "this line does not echo what it sends, but --local-echo is on, so each exchange "
            "waits for an echo that never comes (COL or DSC): drop --local-echo");
        return;
    }
    if (!f.lineAnswer || !f.lineAnswer->echoed)
        return;
    // Echo and option match here, so this is a confirmation and no fix is offered.
    if (f.localEcho) {
        advice.push_back(
            "this adapter echoes what it sends; --local-echo is on, so each echo is taken off "
            "the line before the reply");
        return;
    }
    std::string fixes =
        "switch on the adapter's echo suppression (often a jumper or DIP switch "
        "named echo or RE)";
    // Offered only where the kernel's mode is on and set to receive while sending, as the setting
    // has something to switch off just then.
    if (f.rs485 && f.rs485->mode.enabled && f.rs485->mode.rxDuringTx)
        fixes += ", or tarvex --port " + f.port + " rs485 set --rx-during-tx off";
    fixes += ", or give tarvex --local-echo (OpenOptions::localEcho in C++) to take the echo off";
    advice.push_back(std::string("this adapter echoes what it sends: the request's own frame came "
                                 "back ") +
                     (f.lineAnswer->replyMs ? "before the reply" : "instead of a reply") +
                     ", and a request's frame reads as an empty data reply. Fix: " + fixes);
}

void adviseOnLateness(const Findings& f, std::vector<std::string>& advice) {
    std::vector<double> late;
    // The single line test counts only if it missed the window, while the entries of lateMs are
    // taken over as they are.
    if (f.lineAnswer && f.lineAnswer->replyMs && *f.lineAnswer->replyMs > replyWindowMs)
        late.push_back(*f.lineAnswer->replyMs);
    if (f.trips)
        late.insert(late.end(), f.trips->lateMs.begin(), f.trips->lateMs.end());
    // Needed before the search below, whose iterators would point at no element in an empty list.
    if (late.empty())
        return;
    auto [least, most] = std::minmax_element(late.begin(), late.end());
    // Compared after rounding, so 12.1 and 12.4 read "12 ms" and not "12 ms to 12 ms".
    std::string when = ms(*least) == ms(*most) ? ms(*least) : ms(*least) + " to " + ms(*most);
    std::string causes = f.sysfs.latencyTimerMs ? "the adapter's latency timer (" +
                                                      std::to_string(*f.sysfs.latencyTimerMs) +
                                                      " ms; see above) or a slow device"
                                                : "a USB adapter holding bytes back, a device "
                                                  "that is slow to answer, or a busy machine";
    advice.push_back("the device answers after " + when + ", later than the " + window() +
                     ", so tarvex reports DSC; likely causes: " + causes);
}

void adviseOnTrips(const Findings& f, const DoctorArguments& arguments,
                   std::vector<std::string>& advice) {
    if (!f.trips)
        return;
    const RoundTrips& trips = *f.trips;
    // A reply that needs most of the window fails as soon as the line is a little slower.
    double closeToWindow = 0.8 * replyWindowMs;
    auto close = std::count_if(trips.answeredMs.begin(), trips.answeredMs.end(),
                               [closeToWindow](double took) { return took >= closeToWindow; });
    if (close > 0)
        advice.push_back(std::to_string(close) + " replies took " +
                         std::to_string(static_cast<int>(closeToWindow)) +
                         " ms or more, close to the " + window());
    if (trips.broken > 0)
        advice.push_back(std::to_string(trips.broken) +
                         " replies were broken on the line (EER or COL): --trace=wire shows them");
    // Names both counts because the other figures then cover only the exchanges done, not the
    // number asked for.
    if (trips.gaveUp)
        advice.push_back("the series stopped after " + std::to_string(trips.done) + " of " +
                         std::to_string(arguments.exchanges) +
                         " exchanges: " + std::to_string(silencesBeforeGivingUp) +
                         " requests in a row got no reply, not even within " +
                         std::to_string(lateListenMs) + " ms");
    // What follows concerns silence alone; the remarks on close, broken and abandoned exchanges
    // above do not depend on it.
    if (trips.silent == 0)
        return;
    // Read without a check, so findings that hold trips must come with an address in the
    // arguments.
    std::string device = hexNumber(*arguments.address);
    // Total silence points to address, speed or wiring. If anything did answer, in the series or
    // in the line test, those are not blamed and the silent exchanges are just counted.
    if (f.neverAnswered())
        advice.push_back("device " + device + " never answered, not even within " +
                         std::to_string(lateListenMs) +
                         " ms: check its address, the speed and the wiring" +
                         (isNativeUart(f.sysfs) ? ", and the RS-485 mode (above)" : ""));
    else
        advice.push_back(std::to_string(trips.silent) + " exchanges got no reply within the " +
                         window());
}
// Others that hold a terminal may read the replies first; those that hold
// a file that is no terminal (/dev/null has dozens) take nothing from a bus.
void adviseOnHolders(const Findings& f, std::vector<std::string>& advice) {
    if (!isTerminalKind(f.nature.kind))
        return;
    // On a pseudo-terminal the holder is most likely the device's own program.
    const bool pseudoTerminal = f.nature.kind == PortKind::PseudoTerminal;
    const auto& found = f.holders.found;
    // At most namedHolders processes get a line each, and the rest are summed up below: three over
    // the limit give "3 more processes".
    for (size_t i = 0; i < found.size() && i < namedHolders; ++i)
        advice.push_back("process " + std::to_string(found[i].pid) + " (" + found[i].command +
                         ") has the port open" +
                         (pseudoTerminal ? "; expected if it plays the device on this "
                                           "pseudo-terminal, else it may take your replies"
                                         : " and may take replies meant for you"));
    if (found.size() > namedHolders)
        advice.push_back(std::to_string(found.size() - namedHolders) +
                         " more processes have the port open (--json lists them all)");
}
}  // namespace

// Late replies and a reply in the line test count as answers, but a mere echo does not, having no
// replyMs. Without a series the result is false, since silence was not measured.
bool Findings::neverAnswered() const {
    bool lineReply = lineAnswer && lineAnswer->replyMs;
    return trips && trips->answeredMs.empty() && trips->lateMs.empty() && !lineReply;
}

bool Findings::echoWithoutEcho() const {
    // An adapter that echoes hands back every request, answered or not.
    return localEcho && lineAnswer && !lineAnswer->echoed;
}

// Stricter than neverAnswered: a series with only late replies has none that is usable, and an
// echo handled wrongly, in either direction, spoils even those that came in time. False without a
// series.
bool Findings::noUsableReply() const {
    if (!trips)
        return false;
    // Every exchange then takes the echo for its reply.
    bool echoTakenAsReply = lineAnswer && lineAnswer->echoed && !localEcho;
    return trips->answeredMs.empty() || echoTakenAsReply || echoWithoutEcho();
}

// Appends to f.advice without clearing it, so a second call on the same findings would repeat the
// advice. The order matters: later sentences refer to the latency timer and the RS-485 mode as
// "above", so those two have to be judged before lateness and trips.
void adviseOn(Findings& f, const DoctorArguments& arguments) {
    auto& advice = f.advice;
    adviseOnOpening(f, advice);
    adviseOnRS485(f, advice);
    // A timer of 1 ms or less, or none reported, needs no advice.
    if (auto latency = f.sysfs.latencyTimerMs; latency && *latency > 1) {
        std::string fix = "echo 1 > " + f.sysfs.latencyTimerPath;
        // A timer as long as the window or longer can use it up alone, hence the stronger wording;
        // below that it merely narrows the margin. Both sentences end in the same command.
        if (*latency >= replyWindowMs)
            advice.push_back("the adapter's latency timer (" + std::to_string(*latency) +
                             " ms) is not shorter than the " + window() +
                             ", so replies arrive too late (DSC): " + fix);
        else
            advice.push_back("a latency timer of 1 ms leaves more of the reply window: " + fix);
    }
    if (f.lowLatency.set == false)
        advice.push_back("the port does not hand bytes over at once: setserial " + f.devicePath +
                         " low_latency");
    adviseOnHolders(f, advice);
    adviseOnEcho(f, advice);
    adviseOnLateness(f, advice);
    adviseOnTrips(f, arguments, advice);
}
