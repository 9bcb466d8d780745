// tarvex-soak: runs many exchanges of every kind against tarvex-sim with
// random faults, checks each against the device's trace, watches memory and
// descriptors, and prints the totals. Exit status 1 on any wrong outcome.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange.hpp"
#include "exchange_judge.hpp"
#include "process_usage.hpp"
#include "simulator_process.hpp"
#include "soak_requests.hpp"
#include "standard_descriptors.hpp"

namespace {
namespace ExitCode {
constexpr int passed = 0;
constexpr int wrong = 1;   // an outcome was not the designed one, or memory or descriptors grew
constexpr int failed = 2;  // the soak itself could not run
}  // namespace ExitCode

struct SoakOptions {
    std::string simulator;
    uint64_t exchanges = 1000000;
    double faultRate = 0.05;
    uint32_t seed = 1;
};

// Resident memory may wander by a few pages as the heap settles; a leak of
// even a few bytes per exchange would be far beyond this over a soak.
constexpr size_t residentSlackKiB = 512;

// The next exchange record of the trace; other events are skipped.
nlohmann::json nextExchange(SimulatorProcess& simulator) {
    for (;;) {
        nlohmann::json record = nlohmann::json::parse(simulator.nextLine());
        if (record["event"] == "exchange")
            return record;
    }
}

std::string writeDescription() {
    char path[] = "/tmp/tarvex-soak-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("cannot make the description file");
    close(fd);
    std::ofstream(path) << soakDevices();
    return path;
}

// Removes its file on every way out, a failed start of the device included.
struct TemporaryFile {
    std::string path;
    ~TemporaryFile() { std::remove(path.c_str()); }
};

// The device reads its description before its ready line, so the file can
// go once the process has started, or failed to.
SimulatorProcess startSimulator(const SoakOptions& options) {
    TemporaryFile description{writeDescription()};
    return SimulatorProcess(options.simulator, {"--devices", description.path, "--trace", "-",
                                                "--fault-rate", std::to_string(options.faultRate),
                                                "--seed", std::to_string(options.seed)});
}

int soak(const SoakOptions& options) {
    SimulatorProcess simulator = startSimulator(options);
    std::unique_ptr<BaseRS485> device = openRS485(simulator.terminalPath(), 115);

    RequestMix mix(options.seed);
    ExchangeJudge judge;
    // Measured once the heap and the terminal have settled.
    uint64_t warmup = std::min<uint64_t>(1000, options.exchanges / 10);
    ProcessUsage before = ProcessUsage::now();
    auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < options.exchanges; ++i) {
        if (i == warmup)
            before = ProcessUsage::now();
        SoakRequest request = mix.next();
        CounterSteps steps{device->transactionCount, device->errorCount};
        OutcomeText got = request.perform(*device);
        steps = {device->transactionCount - steps.transactions, device->errorCount - steps.errors};
        if (request.refused) {
            judge.judge(request, nullptr, got, steps);
        } else {
            nlohmann::json record = nextExchange(simulator);
            judge.judge(request, &record, got, steps);
        }
        if (options.exchanges >= 10 && (i + 1) % (options.exchanges / 10) == 0)
            std::cerr << "soak: " << i + 1 << " exchanges\n";
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ProcessUsage after = ProcessUsage::now();

    judge.printTotals(std::cout);
    std::cout << "\ncounters: transactionCount " << device->transactionCount << ", errorCount "
              << device->errorCount << "\nresident memory: " << before.residentKiB << " KiB -> "
              << after.residentKiB << " KiB\nopen descriptors: " << before.openDescriptors << " -> "
              << after.openDescriptors << "\ntime: " << seconds << " s, "
              << static_cast<uint64_t>(options.exchanges / seconds) << " exchanges/s\n";
    bool flat = after.openDescriptors == before.openDescriptors &&
                after.residentKiB <= before.residentKiB + residentSlackKiB;
    if (!flat)
        std::cout << "memory or descriptors grew\n";
    return judge.failures == 0 && flat ? ExitCode::passed : ExitCode::wrong;
}
}  // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    CLI::App app{"Soak test of tarvex against tarvex-sim with random faults", "tarvex-soak"};
    SoakOptions options;
    app.add_option("--sim", options.simulator, "path of tarvex-sim")->required();
    app.add_option("--exchanges", options.exchanges, "exchanges to run (default 1000000)");
    app.add_option("--fault-rate", options.faultRate, "share of random faults (default 0.05)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--seed", options.seed, "seed of the requests and faults (default 1)");
    CLI11_PARSE(app, argc, argv);
    try {
        return soak(options);
    } catch (const std::exception& error) {
        std::cerr << "tarvex-soak: " << error.what() << '\n';
        return ExitCode::failed;
    }
}
