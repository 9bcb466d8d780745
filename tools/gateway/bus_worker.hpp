// One bus: the thread that owns its port, polls its points on fixed-rate
// deadlines, runs the remote commands between polls, reopens a port that
// vanished, and tells which devices answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base_rs485.hpp"
#include "bus_requests.hpp"
#include "command_payload.hpp"
#include "gateway_config.hpp"
#include "metrics.hpp"
#include "outputs.hpp"
#include "waiting_command.hpp"

using Clock = std::chrono::steady_clock;

class BusWorker {
public:
    BusWorker(const BusConfig& bus, size_t busIndex, Outputs& outputs, Metrics& metrics);
    ~BusWorker();
    BusWorker(const BusWorker&) = delete;
    BusWorker& operator=(const BusWorker&) = delete;

    void start();
    // Finishes the exchange in progress, reports the devices offline and
    // restores the port.
    void stop();

    // Polls every point once, in order, and returns the readings.
    std::vector<Reading> pollOnce();

    // Queues a checked command for the next gap between polls; false when
    // too many are waiting.
    bool submit(size_t device, size_t command, CommandArgument argument);

    // Once stopped: the commands still waiting, in their order, taken out.
    std::deque<WaitingCommand> takeWaiting();
    // Before start: commands carried over from the bus that a reload
    // replaced, ahead of any new one.
    void carryOver(std::deque<WaitingCommand> carried);
    // Answers `waiting` with `why` and counts it as refused: it was never sent.
    void refuse(const WaitingCommand& waiting, const std::string& why);
    // Every command still waiting, answered so; how many there were.
    size_t refuseWaitingCommands(const std::string& why);

    // When the loop last went round, for the watchdog.
    Clock::time_point lastBeat() const;

    // Returns once the port has been opened, or its first opening failed
    // (later ones are tried in the background), or the bus stopped.
    void waitForFirstOpen();

private:
    struct PointSlot {
        size_t device;
        size_t point;
        Clock::time_point due;      // fixed-rate deadline
        Clock::time_point retryAt;  // after ACW, or max() when none waits
        int busyRetriesLeft = 0;
        bool overrunReported = false;
    };
    struct DeviceState {
        int failures = 0;
        bool online = false;
    };

    void run();
    // Whether the port is open, reopening it when its time has come; when
    // not, refuses the waiting commands and waits for the next try.
    bool portReady(Clock::time_point now);
    // The first command whose turn has come, taken out; else none, and
    // `nextCommand` lowered to the earliest one due.
    std::optional<WaitingCommand> dueCommand(Clock::time_point now, Clock::time_point& nextCommand);
    PointSlot* nextSlot(Clock::time_point now);
    // A point's reading when the port is not open: the reason it failed.
    Reading portFailedReading(size_t device, const PointConfig& point) const;
    // `otherwise` ends the message when it cannot: what happens instead.
    bool openPort(const char* otherwise = "retrying");
    void closePort(const std::string& why);
    void poll(PointSlot& slot, Clock::time_point now);
    // One point's request with the retries the bus allows for a lost reply.
    RequestOutcome askWithRetries(size_t device, const PointConfig& point, int retries);
    Reading readingOf(size_t device, const PointConfig& point, const RequestOutcome& outcome) const;
    void runCommand(WaitingCommand job);
    // Counts the exchanges a request made and its failure, if any.
    void counted(size_t device, uint32_t transactionsBefore, Clock::time_point started,
                 const RequestOutcome& outcome);
    void setOnline(size_t device, bool online);
    bool confirmedOffline(size_t device) const;
    void advanceDeadline(PointSlot& slot, Clock::time_point finished);
    // Sleeps until `when`, a command arrives or a stop is asked for.
    void waitUntil(Clock::time_point when);
    bool stopRequested() const;
    void noteOpenTried();

    const BusConfig& bus;
    size_t busIndex;
    Outputs& outputs;
    Metrics& metrics;

    std::unique_ptr<BaseRS485> line;
    std::vector<PointSlot> slots;
    std::vector<DeviceState> devices;
    Clock::time_point quietUntil;
    Clock::duration reopenDelay;
    Clock::time_point reopenAt;
    std::string lastOpenError;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<WaitingCommand> commands;
    bool stopping = false;
    bool openTried = false;
    unsigned submitted = 0;
    std::atomic<Clock::rep> beat;
    std::thread thread;
};
