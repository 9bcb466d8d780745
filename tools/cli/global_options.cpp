// The options every subcommand shares: which port, how fast, and how to print.
#include "global_options.hpp"

#include <climits>

#include "numbers.hpp"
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
        return "'" + text + "' is not a supported speed: use 115, 230, 460 or 921";
    },
    "KBIT");
}  // namespace

void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("-p,--port", options.port, "Serial port of the bus")
        ->envname("TARVEX_PORT")
        ->capture_default_str();
    app.add_option("-s,--speed", options.speed, "Line speed in kbit/s: 115, 230, 460 or 921")
        ->check(supportedSpeed)
        ->capture_default_str();
    app.add_flag("-t,--trace", options.trace, "Print each exchange's bytes to stderr");
    app.add_flag("-j,--json", options.json, "Print one JSON document on stdout");
    app.fallthrough();
}
