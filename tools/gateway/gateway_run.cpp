// The gateway's two ways of running.
#include "gateway_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_worker.hpp"
#include "config_error.hpp"
#include "config_loader.hpp"
#include "exit_codes.hpp"
#include "json_lines_output.hpp"
#include "metrics.hpp"
#include "metrics_server.hpp"
#include "mqtt_output.hpp"
#include "service_manager.hpp"
#include "status_board.hpp"
#include "status_routes.hpp"
#include "stop_signals.hpp"

namespace {
// Waits for a stop signal or SIGHUP and returns it, waking to feed the
// watchdog while every bus loop is alive, so a stuck bus lets systemd
// restart the service.
int waitForSignal(const std::vector<std::unique_ptr<BusWorker>>& workers) {
    sigset_t stopSignals = stopSignalSet();
    auto watchdog = ServiceManager::watchdogInterval();
    auto tick = watchdog.count() > 0
                    ? std::min<std::chrono::microseconds>(watchdog / 4, std::chrono::seconds(1))
                    : std::chrono::microseconds(std::chrono::seconds(1));
    while (true) {
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(tick.count() / 1000000);
        timeout.tv_nsec = static_cast<long>(tick.count() % 1000000) * 1000;
        int signal = sigtimedwait(&stopSignals, nullptr, &timeout);
        if (signal > 0)
            return signal;
        if (watchdog.count() == 0)
            continue;
        auto now = Clock::now();
        bool allAlive = true;
        for (const auto& worker : workers)
            allAlive = allAlive && now - worker->lastBeat() < watchdog / 2;
        if (allAlive)
            ServiceManager::alive();
    }
}

// What one configuration runs: its buses and the outputs made from it. A
// reload stops one and starts the next; the metrics registry and server
// live across them.
struct Run {
    std::unique_ptr<const GatewayConfig> config;
    // Declared before the buses, so it is destroyed after them and writes
    // their last readings, which point into `config`.
    std::unique_ptr<JsonLinesOutput> jsonLines;
    OutputFanOut outputs;
    std::vector<std::unique_ptr<BusWorker>> workers;
    std::unique_ptr<MqttOutput> mqtt;

    // `keptLink`: the previous run's MQTT connection, when the reload keeps it.
    Run(std::unique_ptr<const GatewayConfig> loaded, Metrics& metrics, StatusBoard* status,
        std::unique_ptr<MqttLink> keptLink = nullptr)
        : config(std::move(loaded)) {
        if (status)
            outputs.add(*status);
        if (config->jsonLines) {
            jsonLines = std::make_unique<JsonLinesOutput>(
                STDOUT_FILENO,
                [&metrics](const std::string& why) { metrics.jsonLinesProblem(why); });
            outputs.add(*jsonLines);
        }
        for (size_t b = 0; b < config->buses.size(); ++b)
            workers.push_back(std::make_unique<BusWorker>(config->buses[b], b, outputs, metrics));
        if (config->mqtt) {
            mqtt = std::make_unique<MqttOutput>(
                *config,
                [this](size_t bus, size_t device, size_t command, CommandArgument argument) {
                    return workers[bus]->submit(device, command, std::move(argument));
                },
                metrics, std::move(keptLink));
            outputs.add(*mqtt);
        }
    }

    void start(MqttLink::Leftover leftover) {
        if (mqtt) {
            mqtt->takeOver(std::move(leftover));
            mqtt->start();
        }
        for (auto& worker : workers)
            worker->start();
    }

    // Each bus finishes its exchange and restores its port before MQTT says
    // offline, so nothing is published after the last word. A command that
    // arrives from now on is answered "not sent: `why`"; those already
    // waiting stay with their bus.
    void stopBuses(const std::string& why) {
        if (mqtt)
            mqtt->refuseCommands(why);
        for (auto& worker : workers)
            worker->stop();
    }
};

// A command taken from the broker ends in one result: those waiting on a
// bus that the reloaded file keeps go to its restarted bus in their order;
// the others are answered, through the old outputs, before MQTT hands over.
std::vector<std::deque<WaitingCommand>> carryOverCommands(Run& old, const GatewayConfig& next) {
    std::vector<std::deque<WaitingCommand>> carried(next.buses.size());
    for (size_t b = 0; b < old.workers.size(); ++b) {
        const BusConfig& from = old.config->buses[b];
        auto to = std::find_if(next.buses.begin(), next.buses.end(),
                               [&](const BusConfig& bus) { return bus.name == from.name; });
        const char* why = to == next.buses.end()
                              ? "not sent: the bus was removed"
                              : "not sent: the reload changed or removed this command";
        size_t refused = 0;
        for (const WaitingCommand& waiting : old.workers[b]->takeWaiting()) {
            std::optional<WaitingCommand> moved;
            if (to != next.buses.end())
                moved = carriedOver(from, waiting, *to);
            if (moved) {
                carried[static_cast<size_t>(to - next.buses.begin())].push_back(std::move(*moved));
            } else {
                old.workers[b]->refuse(waiting, why);
                ++refused;
            }
        }
        if (refused > 0)
            std::fprintf(stderr, "tarvex-gateway: bus %s: %zu waiting commands %s\n",
                         from.name.c_str(), refused, why);
    }
    return carried;
}

// The file again, checked whole; null when it has a fault, which is logged.
std::unique_ptr<const GatewayConfig> reloaded(const std::string& path) {
    try {
        return std::make_unique<const GatewayConfig>(loadConfig(path));
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "tarvex-gateway: not reloaded, going on as before: %s\n",
                     error.what());
        return nullptr;
    }
}

bool sameListen(const std::optional<PrometheusConfig>& a,
                const std::optional<PrometheusConfig>& b) {
    return a.has_value() == b.has_value() && (!a || (a->host == b->host && a->port == b->port));
}

// The gateway's status and device topics stay the same.
bool sameTopics(const GatewayConfig& a, const GatewayConfig& b) {
    return a.name == b.name && b.mqtt && a.mqtt->prefix == b.mqtt->prefix &&
           a.mqtt->host == b.mqtt->host && a.mqtt->port == b.mqtt->port;
}

// The connection can serve the reloaded file as it is: no gap in which
// the broker drops the commands sent meanwhile (the session is clean).
bool keepsConnection(const GatewayConfig& a, const GatewayConfig& b) {
    return a.mqtt && b.mqtt && a.name == b.name && sameConnection(*a.mqtt, *b.mqtt);
}
// A reload's work once the new file is read: the old run's buses stop,
// their waiting commands carried over or answered, and the new run starts,
// with the old MQTT connection or what it had not delivered.
std::unique_ptr<Run> restart(std::unique_ptr<Run> run, std::unique_ptr<const GatewayConfig> next,
                             Metrics& metrics, StatusBoard& board, StatusBoard* status) {
    bool keepLink = keepsConnection(*run->config, *next);
    // Commands that arrive from now on wait for the new buses.
    if (keepLink)
        run->mqtt->holdMessages(*next);
    run->stopBuses("the gateway is reloading");
    std::vector<std::deque<WaitingCommand>> carried = carryOverCommands(*run, *next);
    MqttLink::Leftover leftover;
    std::unique_ptr<MqttLink> keptLink;
    if (keepLink)
        keptLink = run->mqtt->releaseLink();
    else if (run->mqtt)
        leftover = run->mqtt->handOver(!sameTopics(*run->config, *next));
    if (!next->mqtt && !leftover.messages.empty())
        std::fprintf(stderr,
                     "tarvex-gateway: mqtt: %zu readings and results were not delivered: "
                     "[mqtt] was removed\n",
                     leftover.messages.size());
    // No bus is running, and no command is handed to one: the registry
    // can change its buses under nobody.
    metrics.follow(*next);
    // After the metrics: a page rendered meanwhile leaves the buses out.
    board.follow(*next);
    // Made before the old run goes, which the kept link's hooks point
    // into until the new output takes it.
    auto nextRun = std::make_unique<Run>(std::move(next), metrics, status, std::move(keptLink));
    run = std::move(nextRun);
    for (size_t b = 0; b < carried.size(); ++b)
        run->workers[b]->carryOver(std::move(carried[b]));
    run->start(std::move(leftover));
    return run;
}

// The stop: the buses end, what waits is answered, MQTT says offline.
void stop(Run& run) {
    run.stopBuses("the gateway is stopping");
    for (size_t b = 0; b < run.workers.size(); ++b)
        if (size_t refused =
                run.workers[b]->refuseWaitingCommands("not sent: the gateway is stopping"))
            std::fprintf(stderr,
                         "tarvex-gateway: bus %s: %zu waiting commands not sent: the gateway is "
                         "stopping\n",
                         run.config->buses[b].name.c_str(), refused);
    if (run.mqtt)
        run.mqtt->stop();
}
}  // namespace

int runGateway(GatewayConfig initial, const std::string& path) {
    auto config = std::make_unique<const GatewayConfig>(std::move(initial));
    Metrics metrics(*config);
    // The server stays across reloads, on the address it was started with,
    // and the status page with it.
    const std::optional<PrometheusConfig> prometheus = config->prometheus;
    StatusBoard board(*config, path);
    StatusBoard* status = prometheus ? &board : nullptr;
    auto run = std::make_unique<Run>(std::move(config), metrics, status);

    // Before the server, so that it outlives the server's thread.
    StatusRoutes statusPages(board, metrics);
    MetricsServer server(metrics);
    if (status)
        statusPages.addTo(server);
    if (prometheus) {
        try {
            // Each bus may hold its port and reopen it; the rest is the
            // program's own (standard streams, MQTT, the server's).
            server.start(*prometheus, 16 + 2 * static_cast<int>(run->config->buses.size()));
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "tarvex-gateway: metrics: %s\n", error.what());
            return ExitCode::outputFailed;
        }
        std::fprintf(stderr, "tarvex-gateway: metrics on http://%s:%d/metrics\n",
                     prometheus->host.c_str(), server.port());
        std::fprintf(stderr, "tarvex-gateway: status page on http://%s:%d/\n",
                     prometheus->host.c_str(), server.port());
    }
    run->start({});
    // Ready when every bus has its port or has tried once: a missing port
    // is retried in the background and does not hold up the service.
    for (auto& worker : run->workers)
        worker->waitForFirstOpen();
    ServiceManager::ready();

    while (waitForSignal(run->workers) == SIGHUP) {
        std::unique_ptr<const GatewayConfig> next = reloaded(path);
        if (!next)
            continue;
        if (!sameListen(prometheus, next->prometheus))
            std::fprintf(stderr,
                         "tarvex-gateway: a changed [prometheus] section takes effect at the "
                         "next start\n");
        run = restart(std::move(run), std::move(next), metrics, board, status);
        std::fprintf(stderr, "tarvex-gateway: reloaded %s\n", path.c_str());
    }

    ServiceManager::stopping();
    std::fprintf(stderr, "tarvex-gateway: stopping\n");
    stop(*run);
    server.stop();
    return server.failed() ? ExitCode::outputFailed : ExitCode::done;
}

int runOnce(const GatewayConfig& config) {
    Metrics metrics(config);
    OutputFanOut none;
    std::vector<std::unique_ptr<BusWorker>> workers;
    std::vector<std::vector<Reading>> readings(config.buses.size());
    std::vector<std::thread> threads;
    // Every worker exists before the first thread starts: a thread reads
    // `workers`, which must not grow under it.
    for (size_t b = 0; b < config.buses.size(); ++b)
        workers.push_back(std::make_unique<BusWorker>(config.buses[b], b, none, metrics));
    for (size_t b = 0; b < config.buses.size(); ++b)
        threads.emplace_back([&, b] { readings[b] = workers[b]->pollOnce(); });
    for (std::thread& thread : threads)
        thread.join();
    int code = ExitCode::done;
    JsonLinesOutput out(STDOUT_FILENO);
    for (const auto& busReadings : readings)
        for (const Reading& reading : busReadings) {
            out.reading(reading);
            if (!reading.ok)
                code = std::max(code,
                                reading.portFailed ? ExitCode::portFailed : ExitCode::deviceFailed);
        }
    return code;
}
