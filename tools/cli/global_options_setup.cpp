// The options every subcommand shares: which port, how fast, and how to print.
#include "global_options_setup.hpp"

#include <climits>

#include "help_formatter.hpp"
#include "option_values.hpp"
#include "speed_bands.hpp"
#include "speed_text.hpp"
#include "tty_device.hpp"

namespace {
// The library decides which rates it runs, so the check asks it rather than
// keeping a second list here. The speed is read like every other number and
// handed on in decimal.
const CLI::Validator supportedSpeed(
    [](std::string& text) -> std::string {
        auto value = parseNumber(text);
        if (value && *value >= INT_MIN && *value <= INT_MAX &&
            terminalSpeed(static_cast<int>(*value)) != B0) {
            text = std::to_string(*value);
            return {};
        }
        return "'" + text + "' is not a supported speed: use " + nominalSpeedText() +
               " kbit/s; values in their bands are rounded to them: " + speedBandText();
    },
    "");
}  // namespace

void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("-p,--port", options.port, "Serial port of the bus")
        ->type_name("PATH")
        ->envname("TARVEX_PORT")
        ->capture_default_str();
    app.add_option(
           "-s,--speed", options.speed,
           "Line speed in kbit/s: " + nominalSpeedText() +
               "; other values in their bands run at the nearest of them: " + speedBandText())
        ->type_name("KBIT")
        ->check(supportedSpeed)
        ->capture_default_str();
    app.add_flag("-t{payload},--trace{payload}",
                 "Print each exchange's bytes to stderr; --trace=wire also shows them as they "
                 "went on the line")
        ->check(CLI::IsMember({"payload", "wire"}).description(""))
        ->each([&options](const std::string& mode) {
            options.trace = true;
            options.traceWire = mode == "wire";
        });
    app.add_flag("-j,--json", options.json,
                 "Print results as JSON on stdout, and failures as {\"error\": ...}");
    app.add_flag("--local-echo", options.localEcho,
                 "The adapter hands back what it sends: take each request's echo off the line "
                 "before its reply");
    app.add_flag("--lenient-header", options.lenientHeader,
                 "Take a data reply with other first two bytes than the request's address and "
                 "command id, for a device that answers with another header (learned per "
                 "address and command; by default such a reply is another request's, and is "
                 "dropped)");
    app.fallthrough();
}

void listGlobalOptionsInSubcommandHelp(CLI::App& app) {
    // The list is built once and appended to each footer, so an option added later is missing from
    // it and a second call would print it twice.
    std::string list = "Global options, before or after the command:";
    const size_t column = 24;
    for (const CLI::Option* option : app.get_options()) {
        if (option->check_name("--help") || option->check_name("--version"))
            continue;
        std::string names;
        for (const std::string& name : option->get_snames())
            names += (names.empty() ? "-" : ",-") + name;
        for (const std::string& name : option->get_lnames())
            names += (names.empty() ? "--" : ",--") + name;
        // Flags expect no value, so they get no type name.
        if (option->get_expected_min() > 0)
            names += " " + option->get_type_name();
        std::string text = wrapText(option->get_description(), helpWidth - column);
        std::string indent(column, ' ');
        // The step skips the newline and the indent just inserted, so the search resumes at the
        // wrapped text.
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += column + 1)
            text.insert(at + 1, indent);
        std::string lead = "  " + names;
        // "  -p,--port PATH" has 16 characters and gets 8 spaces; a lead of 24 or more puts its
        // description on the next line.
        lead += lead.size() < column ? std::string(column - lead.size(), ' ') : "\n" + indent;
        list += "\n" + lead + text;
    }
    // The empty filter selects all subcommands; without an argument CLI11 returns only those
    // already parsed.
    for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>()))
        sub->footer(sub->get_footer() + "\n\n" + list + "\n");
}
