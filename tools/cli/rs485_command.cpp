// tarvex rs485: show, set or switch off the kernel's RS-485 mode of a port,
// which a native UART needs when RTS switches its transceiver.
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "exit_codes.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "port_descriptor.hpp"
#include "port_lock.hpp"
#include "rs485_text.hpp"
#include "subcommands.hpp"

namespace {
// An empty optional means the option was not given, which is different from a given "low", "off"
// or 0. requestedMode needs that difference to decide which settings of the port to keep.
struct SetArguments {
    std::optional<bool> rtsOnSend;
    std::optional<bool> rtsAfterSend;
    std::optional<uint32_t> delayBefore;
    std::optional<uint32_t> delayAfter;
    std::optional<bool> rxDuringTx;
    std::optional<bool> terminate;
};

// These keys are the words a user may type, and addChoice also builds the help's value name from
// them. The map sorts its keys, so the help reads "high|low" here and "off|on" for the switches.
const std::map<std::string, bool> levels{{"high", true}, {"low", false}};
const std::map<std::string, bool> switches{{"on", true}, {"off", false}};

// Only reads the mode, so it takes no lockPort as set and off do. Where the driver has no mode,
// the JSON still carries the "mode" key, as null.
void show(const GlobalOptions& options) {
    PortDescriptor port(options.port);
    RS485ModeResult current = readRS485Mode(port.fd());
    Json document{{"port", options.port}, {"access", accessName(current.access)}};
    std::ostringstream text;
    text << "port            " << options.port << '\n';
    if (current.access == RS485Access::Unsupported) {
        document["mode"] = nullptr;
        text << "rs485 mode      " << accessMeaning(current.access);
    } else {
        document["mode"] = modeJson(current.mode);
        auto settings = modeSettings(current.mode);
        // Names are padded to a 16-column field. The first row is labelled "rs485 mode" in place
        // of its own name, so its padding counts those 10 characters and adds 6 spaces. The last
        // row gets no newline.
        for (size_t i = 0; i < settings.size(); ++i)
            text << (i == 0 ? std::string("rs485 mode") : settings[i].first)
                 << std::string(16 - (i == 0 ? 10 : settings[i].first.size()), ' ')
                 << settings[i].second << (i + 1 < settings.size() ? "\n" : "");
    }
    printResult(options, document, text.str());
}

// Applies `requested` and prints it beside what the kernel kept; exits 4
// when they differ or the driver has no mode to set.
void apply(const GlobalOptions& options, PortDescriptor& port, const RS485Mode& requested) {
    // The result carries what the port holds after the attempt, and both the report and the
    // comparison work from that rather than assuming the request took effect.
    RS485ModeResult applied = applyRS485Mode(port.fd(), requested);
    bool set = applied.access == RS485Access::Settable;
    // Equality alone is not enough: when the access is anything but Settable, this stays false
    // even if the port's mode happens to equal the request, and the command fails.
    bool matches = set && applied.mode == requested;
    Json document{{"port", options.port},
                  {"access", accessName(applied.access)},
                  {"requested", modeJson(requested)},
                  {"applied", modeJson(applied.mode)},
                  {"matches", matches}};
    // Without a mode to set, the second column is what the port holds, or nothing.
    bool holdsMode = applied.access != RS485Access::Unsupported;
    std::ostringstream text;
    text << "port            " << options.port << "\n                requested  "
         << (set ? "applied" : "current");
    auto asked = modeSettings(requested);
    auto kept = modeSettings(applied.mode);
    // Rows are paired by index, so modeSettings must give the same settings in the same order for
    // both modes. The second column is 11 wide, like the heading "requested  ": "high" gets 7
    // spaces. Capping the length at 10 leaves at least one space after a long value and keeps the
    // unsigned subtraction from wrapping.
    for (size_t i = 0; i < asked.size(); ++i)
        text << '\n'
             << asked[i].first << std::string(16 - asked[i].first.size(), ' ') << asked[i].second
             << std::string(11 - std::min<size_t>(10, asked[i].second.size()), ' ')
             << (holdsMode ? kept[i].second : "-")
             << (set && asked[i].second != kept[i].second ? "  (differs)" : "");
    // Stays empty on success; the later steps take any text in it as failure. The unset case is
    // tested first because `matches` is false there too, and the message about differing settings
    // would then be wrong.
    std::string failure;
    if (!set)
        failure = accessMeaning(applied.access) + "; nothing was changed";
    else if (!matches)
        failure = "the kernel applied other settings than requested: " +
                  modeDifferences(requested, applied.mode);
    // A failure rides in the report, as the one rule for --json has it.
    if (!failure.empty())
        document["error"] = errorObject("system", options.port + ": " + failure);
    // The table comes before the throw, so a failed run still shows which settings differ.
    printResult(options, document, text.str());
    if (!failure.empty()) {
        std::cerr << "tarvex: " << options.port << ": " << failure << '\n';
        throw ReportedExit{ExitCode::system};
    }
}

// Unnamed settings keep their values when the mode is on already; a mode
// switched on from off starts from the usual wiring: RTS high while sending.
RS485Mode requestedMode(const RS485ModeResult& current, const SetArguments& arguments) {
    RS485Mode mode = current.mode;
    // Settings the kernel reports for a switched-off mode are dropped, not carried over. With the
    // mode off, "set --delay-after 1" gives RTS high on send, a delay of 1 and defaults elsewhere;
    // with it on and RTS low on send, the same command keeps RTS low.
    if (!mode.enabled) {
        mode = RS485Mode{};
        mode.rtsOnSend = true;
    }
    mode.enabled = true;
    // value_or looks at whether an option was given, not at its value, so "--rx-during-tx off"
    // replaces a current true with false.
    mode.rtsOnSend = arguments.rtsOnSend.value_or(mode.rtsOnSend);
    mode.rtsAfterSend = arguments.rtsAfterSend.value_or(mode.rtsAfterSend);
    mode.delayBeforeSendMs = arguments.delayBefore.value_or(mode.delayBeforeSendMs);
    mode.delayAfterSendMs = arguments.delayAfter.value_or(mode.delayAfterSendMs);
    mode.rxDuringTx = arguments.rxDuringTx.value_or(mode.rxDuringTx);
    mode.terminateBus = arguments.terminate.value_or(mode.terminateBus);
    return mode;
}

// `value` is bound by reference and written during parsing, so it must outlive this call. The
// transformer turns a word such as "HIGH" into true, ignoring case, and rejects words outside
// `choices`. Its own description is blanked so that the help shows just the type name, which takes
// the first and last keys and therefore suits maps of two entries.
void addChoice(CLI::App* command, const std::string& name, std::optional<bool>& value,
               const std::map<std::string, bool>& choices, const std::string& help) {
    command->add_option(name, value, help)
        ->transform(CLI::CheckedTransformer(choices, CLI::ignore_case).description(""))
        ->type_name(choices.begin()->first + "|" + choices.rbegin()->first);
}
}  // namespace

// The callbacks hold `options` by reference and read it only when they run, so it must live until
// parsing is over.
void addRS485Command(CLI::App& app, const GlobalOptions& options) {
    CLI::App* rs485 =
        app.add_subcommand("rs485", "Show or set the kernel's RS-485 mode of the port");
    // Zero is allowed so that a bare "tarvex rs485" can show the mode; the limit of one keeps set
    // and off from being combined.
    rs485->require_subcommand(0, 1);
    rs485->footer(
        "Without a command, prints the port's RS-485 mode as the kernel reports it.\n"
        "A native UART (ttyS, ttyAMA, ttymxc) whose transceiver is switched by RTS\n"
        "needs the mode on; USB adapters switch their transceiver themselves and\n"
        "have no such mode. set and off print what was requested beside what the\n"
        "kernel applied (it drops what the port lacks, and caps delays at 100 ms)\n"
        "and exit with 4 when they differ or the driver has no RS-485 mode.\n\n"
        "Examples, on a native UART (export TARVEX_PORT=/dev/ttyS1):\n"
        "  tarvex rs485\n"
        "  tarvex rs485 set --rts-on-send high --rts-after-send low\n"
        "  tarvex rs485 set --rx-during-tx off --delay-after 1\n"
        "  tarvex rs485 off");

    // Parsing happens after this function has returned. The options write into this object, and
    // the copy held by set's callback keeps it alive until then.
    auto arguments = std::make_shared<SetArguments>();
    CLI::App* set = rs485->add_subcommand("set", "Switch the RS-485 mode on with these settings");
    addChoice(set, "--rts-on-send", arguments->rtsOnSend, levels,
              "RTS while sending: high or low (default high)");
    addChoice(set, "--rts-after-send", arguments->rtsAfterSend, levels,
              "RTS after sending: high or low (default low)");
    // The range is wider than the 100 ms the kernel keeps. A delay of 500 passes here, comes back
    // as 100, and apply reports the difference and fails.
    set->add_option("--delay-before", arguments->delayBefore, "Milliseconds from RTS to sending")
        ->transform(numberIn(0, 100000))
        ->type_name("MS");
    set->add_option("--delay-after", arguments->delayAfter,
                    "Milliseconds from the end of sending to RTS")
        ->transform(numberIn(0, 100000))
        ->type_name("MS");
    addChoice(set, "--rx-during-tx", arguments->rxDuringTx, switches,
              "Keep receiving while sending, so the port hears itself: on or off");
    addChoice(set, "--terminate", arguments->terminate, switches,
              "The port's own bus termination, where it has one: on or off");
    set->footer(
        "Settings not given keep their values when the mode is on, else: RTS high on\n"
        "send, low after, no delays, rx-during-tx off, terminate off.\n\n"
        "Examples, on a native UART (export TARVEX_PORT=/dev/ttyS1):\n"
        "  tarvex rs485 set\n"
        "  tarvex rs485 set --rts-on-send low --rts-after-send high");
    set->callback([arguments, &options] {
        PortDescriptor port(options.port);
        // A port is changed under nobody: another process that holds it
        // keeps its mode, and is named.
        lockPort(port.fd());
        // Read after the lock is taken, because requestedMode fills the settings not given from
        // this result; a mode read earlier could be changed by another holder before apply writes
        // it back.
        RS485ModeResult current = readRS485Mode(port.fd());
        apply(options, port, requestedMode(current, *arguments));
    });

    CLI::App* off = rs485->add_subcommand("off", "Switch the RS-485 mode off");
    off->footer("Examples, on a native UART (export TARVEX_PORT=/dev/ttyS1):\n  tarvex rs485 off");
    // Unlike set, this needs no read of the current mode: a default RS485Mode replaces all the
    // settings, not just the enabled flag.
    off->callback([&options] {
        PortDescriptor port(options.port);
        // A port is changed under nobody: another process that holds it
        // keeps its mode, and is named.
        lockPort(port.fd());
        apply(options, port, RS485Mode{});
    });

    // CLI11 runs this parent callback also when set or off was given, so without the check the
    // mode would be printed a second time after their report.
    rs485->callback([rs485, &options] {
        if (rs485->get_subcommands().empty())
            show(options);
    });
}
