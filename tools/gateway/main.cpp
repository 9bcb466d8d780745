// tarvex-gateway: polls the devices of one machine's buses unattended and
// publishes their values as JSON Lines, on MQTT and for Prometheus.
#include <mosquitto.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "config_error.hpp"
#include "config_loader.hpp"
#include "exit_codes.hpp"
#include "gateway_run.hpp"
#include "help_formatter.hpp"
#include "service_unit.hpp"
#include "standard_descriptors.hpp"
#include "stop_signals.hpp"

namespace {
const char* const description =
    "tarvex-gateway: poll the devices on this machine's RS-485 buses and publish\n"
    "their values as JSON Lines, on MQTT and on a Prometheus /metrics page.";

// Much of this restates behaviour coded elsewhere, such as the exit codes and what SIGHUP does, so
// a change there has to be repeated here by hand.
const char* const footer =
    "The configuration (TOML) names the buses, their devices and points, and the\n"
    "outputs; every key is in gateway.md, installed by the Debian package in\n"
    "/usr/share/doc/tarvex-tools/docs/ (docs/ in the source). An error in it is\n"
    "reported as file:line:column: message, and nothing is opened. SIGHUP reads\n"
    "the file again: a good one is applied (the buses restart, what MQTT has not\n"
    "yet delivered is kept), a faulty one is logged and the gateway goes on.\n\n"
    "Exit codes:\n"
    "  0  stopped by SIGTERM or SIGINT; --check: the file is fine;\n"
    "     --once: every point answered\n"
    "  1  an output could not start or failed (the metrics address is taken,\n"
    "     say, or its server stopped)\n"
    "  2  usage error or a fault in the configuration\n"
    "  3  --once: a device answered with a signal or not at all\n"
    "  4  --once: a port could not be opened or failed\n\n"
    "Examples:\n"
    "  tarvex-gateway --config /etc/tarvex/gateway.toml\n"
    "  tarvex-gateway --config gateway.toml --check\n"
    "  tarvex-gateway --config gateway.toml --once";

// "1 bus", "2 buses".
std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Adds up what `count` gives for each device of each bus. It takes a plain function pointer, so a
// lambda passed here cannot capture anything.
size_t countOf(const GatewayConfig& config, size_t (*count)(const DeviceConfig&)) {
    size_t total = 0;
    for (const BusConfig& bus : config.buses)
        for (const DeviceConfig& device : bus.devices)
            total += count(device);
    return total;
}

struct Options {
    std::string configPath;
    bool check = false;
    bool once = false;
    bool printUnit = false;
};

// Binds the options by reference, so `options` has to stay alive and in place until parse() has
// run.
void addOptions(CLI::App& app, Options& options) {
    // Not marked as required, because --print-unit works without it; main() makes the check itself
    // once that case is handled.
    app.add_option("--config", options.configPath, "the configuration file")->type_name("FILE");
    app.add_flag("--print-unit", options.printUnit,
                 "print a systemd unit that runs this program on --config "
                 "(/etc/tarvex/gateway.toml when not given) and exit");
    auto* checkFlag = app.add_flag("--check", options.check, "check the configuration and exit");
    app.add_flag("--once", options.once, "poll every point once, print the readings and exit")
        ->excludes(checkFlag);
}

int printUnit(const std::string& configPath) {
    std::error_code error;
    // A service does not start in the caller's directory, so a relative path is made absolute:
    // gateway.toml given in /srv becomes /srv/gateway.toml. The file itself is neither read nor
    // checked here.
    std::string config = configPath.empty() ? "/etc/tarvex/gateway.toml"
                                            : std::filesystem::absolute(configPath, error).string();
    try {
        // The whole text is built before fputs runs, so a refusal leaves standard output empty.
        std::fputs(serviceUnit(ownProgramPath(), config).c_str(), stdout);
    } catch (const UnitRefused& refused) {
        std::fprintf(stderr, "tarvex-gateway: no unit printed: %s\n", refused.what());
        return ExitCode::badConfiguration;
    }
    return ExitCode::done;
}

// What --check says of a good file.
void printSummary(const std::string& path, const GatewayConfig& config) {
    // The return type is spelled out because a bare 1 would make the lambda return int, which does
    // not convert to the pointer countOf() takes.
    size_t devices = countOf(config, [](const DeviceConfig&) -> size_t { return 1; });
    size_t points = countOf(config, [](const DeviceConfig& d) { return d.points.size(); });
    size_t commands = countOf(config, [](const DeviceConfig& d) { return d.commands.size(); });
    std::printf("%s: fine: gateway %s, %s, %s, %s, %s\n", path.c_str(), config.name.c_str(),
                counted(config.buses.size(), "bus", "buses").c_str(),
                counted(devices, "device", "devices").c_str(),
                counted(points, "point", "points").c_str(),
                counted(commands, "command", "commands").c_str());
}

int run(GatewayConfig config, const Options& options) {
    // Every thread inherits the mask.
    sigset_t stopSignals = stopSignalSet();
    // Blocked signals stay pending instead of taking their default action, which for SIGTERM ends
    // the process at once. This has to come before any thread is started.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);
    if (options.once)
        return runOnce(config);
    // libmosquitto wants this before any other call to it and the cleanup after the last, so the
    // two enclose runGateway(). --once has returned by now and does without.
    mosquitto_lib_init();
    int code = runGateway(std::move(config), options.configPath);
    mosquitto_lib_cleanup();
    return code;
}
}  // namespace

int main(int argc, char** argv) {
    // Comes before anything here opens a file: a new descriptor takes the lowest free number, so
    // with 1 closed a file opened later could receive what is printed to standard output.
    openStandardDescriptors();
    CLI::App app(description, "tarvex-gateway");
    wrapHelp(app);
    app.footer(footer);
    app.set_version_flag("--version", TARVEX_VERSION);
    Options options;
    addOptions(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version are ParseErrors of exit code 0 in CLI11.
        if (error.get_exit_code() == 0)
            return app.exit(error);
        // Other parse errors bypass app.exit(), which would return CLI11's own code, so that a
        // usage error ends like a faulty configuration.
        std::fprintf(stderr, "tarvex-gateway: %s. Run 'tarvex-gateway --help' for more.\n",
                     error.what());
        return ExitCode::badConfiguration;
    }
    // Comes before the test for --config and before any loading, so a unit can be printed with no
    // configuration in place; it also wins over --check and --once.
    if (options.printUnit)
        return printUnit(options.configPath);
    if (options.configPath.empty()) {
        std::fprintf(stderr,
                     "tarvex-gateway: --config is required. Run 'tarvex-gateway --help' for "
                     "more.\n");
        return ExitCode::badConfiguration;
    }
    GatewayConfig config;
    try {
        config = loadConfig(options.configPath);
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return ExitCode::badConfiguration;
    }
    // Not an error: a bus may be filled in later; but it is said.
    for (const BusConfig& bus : config.buses)
        if (bus.devices.empty())
            std::fprintf(stderr, "tarvex-gateway: bus %s has no devices: it polls nothing\n",
                         bus.name.c_str());
    // Tested after the warnings above, so --check shows them too and still ends with success.
    if (options.check) {
        printSummary(options.configPath, config);
        return ExitCode::done;
    }
    return run(std::move(config), options);
}
