// The gateway's two ways of running.
#include "gateway_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bus_worker.hpp"
#include "json_lines_output.hpp"
#include "metrics.hpp"
#include "metrics_server.hpp"
#include "mqtt_output.hpp"
#include "service_manager.hpp"
#include "stop_signals.hpp"

namespace {
// Waits for a stop signal, waking to feed the watchdog while every bus
// loop is alive, so a stuck bus lets systemd restart the service.
void waitForStop(const std::vector<std::unique_ptr<BusWorker>>& workers) {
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
            return;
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
}  // namespace

int runGateway(const GatewayConfig& config) {
    Metrics metrics(config);
    OutputFanOut outputs;
    // Declared before the buses, so it is destroyed after them and writes
    // their last readings.
    std::unique_ptr<JsonLinesOutput> jsonLines;
    if (config.jsonLines) {
        jsonLines = std::make_unique<JsonLinesOutput>(STDOUT_FILENO);
        outputs.add(*jsonLines);
    }

    std::vector<std::unique_ptr<BusWorker>> workers;
    for (size_t b = 0; b < config.buses.size(); ++b)
        workers.push_back(std::make_unique<BusWorker>(config.buses[b], b, outputs, metrics));

    std::unique_ptr<MqttOutput> mqtt;
    if (config.mqtt) {
        mqtt = std::make_unique<MqttOutput>(
            config,
            [&workers](size_t bus, size_t device, size_t command, CommandArgument argument) {
                return workers[bus]->submit(device, command, std::move(argument));
            },
            metrics);
        outputs.add(*mqtt);
    }

    MetricsServer server(metrics);
    if (config.prometheus) {
        try {
            // Each bus may hold its port and reopen it; the rest is the
            // program's own (standard streams, MQTT, the server's).
            server.start(*config.prometheus, 16 + 2 * static_cast<int>(config.buses.size()));
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "tarvex-gateway: metrics: %s\n", error.what());
            return 1;
        }
        std::fprintf(stderr, "tarvex-gateway: metrics on http://%s:%d/metrics\n",
                     config.prometheus->host.c_str(), server.port());
    }
    if (mqtt)
        mqtt->start();
    for (auto& worker : workers)
        worker->start();
    // Ready when every bus has its port or has tried once: a missing port
    // is retried in the background and does not hold up the service.
    for (auto& worker : workers)
        worker->waitForFirstOpen();
    ServiceManager::ready();

    waitForStop(workers);

    ServiceManager::stopping();
    std::fprintf(stderr, "tarvex-gateway: stopping\n");
    // Each bus finishes its exchange and restores its port before MQTT says
    // offline, so nothing is published after the last word.
    for (auto& worker : workers)
        worker->stop();
    if (mqtt)
        mqtt->stop();
    server.stop();
    return 0;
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
    int code = 0;
    JsonLinesOutput out(STDOUT_FILENO);
    for (const auto& busReadings : readings)
        for (const Reading& reading : busReadings) {
            out.reading(reading);
            if (!reading.ok)
                code = std::max(code, reading.portFailed ? 4 : 3);
        }
    return code;
}
