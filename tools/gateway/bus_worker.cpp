// One bus: the thread that owns its port and polls it.
#include "bus_worker.hpp"

#include <algorithm>
#include <cstdio>

#include "line_load.hpp"
#include "tty_device.hpp"

namespace {
// Failed openings double the pause up to the limit below: 100, 200, 400, 800, 1600, 3200, then
// 5000 ms.
constexpr auto firstReopenDelay = std::chrono::milliseconds(100);
constexpr auto longestReopenDelay = std::chrono::seconds(5);
// The loop goes round at least this often, so the watchdog sees it alive.
constexpr auto longestSleep = std::chrono::seconds(1);
// Only submit() holds to this limit. Commands carried over, or put back after a busy answer, go in
// regardless.
constexpr size_t maxWaitingCommands = 16;
// Stands for "no time set" and loses every std::min against a real time. Adding to it would
// overflow, so waitUntil caps it before sleeping.
constexpr auto never = Clock::time_point::max();

double secondsOf(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}
}  // namespace

// The worker keeps references to the configuration, outputs and metrics, so all three must outlive
// it. Slots are built device by device in configuration order, and openPort gives them their first
// real deadlines.
BusWorker::BusWorker(const BusConfig& bus, size_t busIndex, Outputs& outputs, Metrics& metrics)
    : bus(bus),
      busIndex(busIndex),
      outputs(outputs),
      metrics(metrics),
      devices(bus.devices.size()),
      reopenDelay(firstReopenDelay),
      beat(0) {
    for (size_t d = 0; d < bus.devices.size(); ++d)
        for (size_t p = 0; p < bus.devices[d].points.size(); ++p)
            slots.push_back(PointSlot{d, p, Clock::time_point{}, never, 0, false});
}

// The thread uses the members, and destroying a joinable std::thread ends the process, so it is
// joined first.
BusWorker::~BusWorker() {
    stop();
}

void BusWorker::start() {
    // Set before the thread exists, so that lastBeat() never shows the initial zero of a started
    // worker.
    beat = Clock::now().time_since_epoch().count();
    thread = std::thread([this] { run(); });
}

// Can be called twice or without start(), since only a joinable thread is joined. The lock is
// released before the join because the loop needs it to read `stopping`.
void BusWorker::stop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void BusWorker::noteOpenTried() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the first try matters to waitForFirstOpen, so later calls wake nobody.
        if (openTried)
            return;
        openTried = true;
    }
    wake.notify_all();
}

bool BusWorker::stopRequested() const {
    std::lock_guard<std::mutex> guard(lock);
    return stopping;
}

Clock::time_point BusWorker::lastBeat() const {
    return Clock::time_point(Clock::duration(beat.load()));
}

bool BusWorker::submit(size_t device, size_t command, CommandArgument argument) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (commands.size() < maxWaitingCommands) {
            commands.push_back(
                WaitingCommand{device, command, std::move(argument), bus.retries, Clock::now()});
            // The counter, not the queue's length, tells a sleeping waitUntil that something new
            // came in.
            ++submitted;
            queued = true;
        }
    }
    if (!queued) {
        metrics.commandDone(busIndex, "queue_full");
        return false;
    }
    wake.notify_all();
    return true;
}

void BusWorker::waitForFirstOpen() {
    std::unique_lock<std::mutex> guard(lock);
    // A worker that was never started has no thread to try the port, so the wait ends at once
    // instead of hanging.
    wake.wait(guard, [&] { return openTried || stopping || !thread.joinable(); });
}

// May return before `when`: after a second at most, on a new command or on a stop. Callers
// therefore look at the clock again instead of assuming the time has come.
void BusWorker::waitUntil(Clock::time_point when) {
    std::unique_lock<std::mutex> guard(lock);
    unsigned seen = submitted;
    auto until = std::min(when, Clock::now() + longestSleep);
    wake.wait_until(guard, until, [&] { return stopping || submitted != seen; });
}

// Tries the port once and reports the result. On failure `line` stays empty and lastOpenError
// holds the reason, which pollOnce puts into its readings.
bool BusWorker::openPort(const char* otherwise) {
    try {
        OpenOptions options;
        options.localEcho = bus.localEcho;
        options.replyHeader = bus.strictReplyHeader ? ReplyHeader::strict : ReplyHeader::lenient;
        line = openRS485(bus.port, bus.speed, options);
    } catch (const std::runtime_error& error) {
        // The same reason is logged once, not at each retry; the port state still goes to the
        // outputs every time.
        if (error.what() != lastOpenError)
            std::fprintf(stderr, "tarvex-gateway: bus %s: cannot open %s: %s; %s\n",
                         bus.name.c_str(), bus.port.c_str(), error.what(), otherwise);
        lastOpenError = error.what();
        outputs.portState(bus, false, lastOpenError);
        return false;
    }
    std::fprintf(stderr, "tarvex-gateway: bus %s: %s open at %d kbit/s\n", bus.name.c_str(),
                 bus.port.c_str(), bus.speed);
    // Forgotten on success, so that the same failure after a later loss of the port is logged
    // again.
    lastOpenError.clear();
    outputs.portState(bus, true, "");
    Clock::time_point now = Clock::now();
    // Everything is due now: deadlines that passed while the port was closed do not count as
    // overruns, and no busy retry survives from before.
    for (PointSlot& slot : slots) {
        slot.due = now;
        slot.retryAt = never;
    }
    return true;
}

void BusWorker::closePort(const std::string& why) {
    std::fprintf(stderr, "tarvex-gateway: bus %s: %s failed (%s); reopening\n", bus.name.c_str(),
                 bus.port.c_str(), why.c_str());
    // The destructor restores the terminal's settings and closes it.
    line.reset();
    outputs.portState(bus, false, why);
    for (size_t d = 0; d < devices.size(); ++d) {
        setOnline(d, false);
        // A device starts afresh with the next opening. Otherwise one that was confirmed offline
        // would have its other points skipped until its first point answered.
        devices[d].failures = 0;
    }
    reopenAt = Clock::now() + firstReopenDelay;
    // The first try comes 100 ms from now; should it fail, portReady waits this doubled delay
    // before the next.
    reopenDelay = firstReopenDelay * 2;
    refuseWaitingCommands("not sent: the port is not open");
}

// Swapping empties the queue in one step under the lock, so the caller can report each command
// without holding it.
std::deque<WaitingCommand> BusWorker::takeWaiting() {
    std::deque<WaitingCommand> waiting;
    std::lock_guard<std::mutex> guard(lock);
    waiting.swap(commands);
    return waiting;
}

void BusWorker::carryOver(std::deque<WaitingCommand> carried) {
    std::lock_guard<std::mutex> guard(lock);
    // Pushing to the front from the last to the first keeps the order: carried A, B before a
    // waiting C gives A, B, C. Each becomes due now, whatever pause it still had.
    for (auto it = carried.rbegin(); it != carried.rend(); ++it) {
        it->due = Clock::now();
        commands.push_front(std::move(*it));
    }
    submitted += static_cast<unsigned>(carried.size());
}

// The indices in `waiting` must be valid for this bus's configuration, since they are used
// unchecked.
void BusWorker::refuse(const WaitingCommand& waiting, const std::string& why) {
    const DeviceConfig& device = bus.devices[waiting.device];
    outputs.commandResult(bus, device, device.commands[waiting.command], why);
    metrics.commandDone(busIndex, "refused");
}

size_t BusWorker::refuseWaitingCommands(const std::string& why) {
    std::deque<WaitingCommand> waiting = takeWaiting();
    for (const WaitingCommand& command : waiting)
        refuse(command, why);
    return waiting.size();
}

void BusWorker::setOnline(size_t device, bool online) {
    // Only changes are published. Devices begin as offline, so one that has never answered causes
    // no message here.
    if (devices[device].online == online)
        return;
    devices[device].online = online;
    metrics.deviceUp(busIndex, device, online);
    outputs.availability(bus, bus.devices[device], online);
}

// Counts polls lost in a row, not single attempts: with offlineAfter 3 and one retry, it takes
// three polls of two requests each.
bool BusWorker::confirmedOffline(size_t device) const {
    return devices[device].failures >= bus.offlineAfter;
}

void BusWorker::counted(size_t device, uint32_t transactionsBefore, Clock::time_point started,
                        const RequestOutcome& outcome) {
    // The line's counter only grows, so the difference is what this one request sent. Being
    // unsigned, it stays right when the counter wraps.
    uint32_t sent = line ? line->transactionCount - transactionsBefore : 0;
    metrics.exchanges(busIndex, sent);
    if (sent > 0)
        metrics.roundTrip(busIndex, secondsOf(Clock::now() - started));
    if (outcome.kind == RequestOutcome::Kind::signal)
        metrics.error(busIndex, device, outcome.error);
    else if (outcome.kind == RequestOutcome::Kind::fatal)
        metrics.error(busIndex, device, "system");
}

// Needs an open line. With `retries` 1 a request goes out at most twice, and the last outcome is
// returned. Only a lost reply is repeated here; a busy answer goes back to the caller, which can
// serve other points meanwhile.
RequestOutcome BusWorker::askWithRetries(size_t device, const PointConfig& point, int retries) {
    RequestOutcome outcome;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0) {
            // A late reply to the lost request must not be taken for this one's.
            while (Clock::now() < quietUntil && !stopRequested())
                waitUntil(quietUntil);
            // A stop during the pause leaves the outcome of the lost attempt to be returned.
            if (stopRequested())
                break;
        }
        uint32_t before = line->transactionCount;
        Clock::time_point started = Clock::now();
        outcome = askPoint(*line, bus.devices[device].address, point);
        counted(device, before, started, outcome);
        // The quiet time binds the whole bus, not just this device: run() holds back commands and
        // polls alike until it is over.
        if (outcome.is(SignalCode::DSC))
            quietUntil = Clock::now() + std::chrono::milliseconds(bus.quietAfterDscMs);
        if (!outcome.lost())
            break;
    }
    return outcome;
}

// The reading points into the configuration instead of copying it, so it must not outlive that.
Reading BusWorker::readingOf(size_t device, const PointConfig& point,
                             const RequestOutcome& outcome) const {
    Reading reading;
    reading.time = std::chrono::system_clock::now();
    reading.bus = &bus;
    reading.device = &bus.devices[device];
    reading.point = &point;
    reading.ok = outcome.answered();
    reading.raw = outcome.raw;
    reading.data = outcome.data;
    reading.error = outcome.error;
    reading.portFailed = outcome.kind == RequestOutcome::Kind::fatal;
    return reading;
}

void BusWorker::advanceDeadline(PointSlot& slot, Clock::time_point finished) {
    const PointConfig& point = bus.devices[slot.device].points[slot.point];
    // An offline device is asked through its first point only, and no more
    // often than the line-load check counts it.
    auto interval = confirmedOffline(slot.device)
                        ? offlinePollInterval(bus, bus.devices[slot.device])
                        : std::chrono::milliseconds(point.intervalMs);
    // Fixed rate: the next deadline follows from the last one, not from now.
    Clock::time_point next = slot.due + interval;
    // With an interval of 1000 ms and a deadline at 5000, finishing at 5200 simply sets 6000.
    if (next > finished) {
        slot.due = next;
        return;
    }
    // Deadlines that passed while the bus was busy are missed, not shifted.
    auto missed = (finished - slot.due) / interval;
    // Finishing at 7300 instead gives 2300 / 1000 = 2 missed deadlines, 6000 and 7000, and the
    // next one is 5000 + 3 * 1000 = 8000. The result always lies after `finished` and on the
    // original grid.
    slot.due += interval * (missed + 1);
    metrics.overruns(busIndex, slot.device, slot.point, static_cast<uint64_t>(missed));
    // Logged once per point for the worker's life; the metric carries the rest.
    if (!slot.overrunReported) {
        slot.overrunReported = true;
        std::fprintf(stderr,
                     "tarvex-gateway: bus %s: point %s/%s missed its %d ms deadline; the bus "
                     "cannot keep its interval (counted in tarvex_point_overruns_total)\n",
                     bus.name.c_str(), bus.devices[slot.device].name.c_str(), point.name.c_str(),
                     point.intervalMs);
    }
}

void BusWorker::poll(PointSlot& slot, Clock::time_point now) {
    const PointConfig& point = bus.devices[slot.device].points[slot.point];
    // When the regular deadline comes before the waiting retry, this is a new regular poll: it
    // gets a full set of busy retries, and the old retry is dropped below.
    bool busyRetry = slot.retryAt <= now && slot.retryAt <= slot.due;
    if (!busyRetry)
        slot.busyRetriesLeft = bus.retries;
    slot.retryAt = never;
    bool offline = confirmedOffline(slot.device);
    // A device known to be offline gets a single try, so that its silence costs the other devices
    // as little line time as possible.
    RequestOutcome outcome = askWithRetries(slot.device, point, offline ? 0 : bus.retries);
    Clock::time_point finished = Clock::now();

    if (outcome.busy() && slot.busyRetriesLeft > 0) {
        // The device said "not now": ask again a little later, without
        // holding up the other points meanwhile.
        --slot.busyRetriesLeft;
        slot.retryAt = finished + std::chrono::milliseconds(bus.busyWaitMs);
        setOnline(slot.device, true);
        devices[slot.device].failures = 0;
        // A busy retry leaves the deadline alone, because the regular poll that led to it has
        // already moved it on.
        if (!busyRetry)
            advanceDeadline(slot, finished);
        return;
    }
    // A busy answer gets here once its retries are used up, and is then published as a failed
    // reading.
    Reading reading = readingOf(slot.device, point, outcome);
    if (outcome.answered())
        metrics.pointAnswered(
            busIndex, slot.device, slot.point,
            point.kind == PointKind::data ? std::nullopt : std::optional(reading.value()));
    outputs.reading(reading);

    if (outcome.kind == RequestOutcome::Kind::fatal) {
        closePort(outcome.error);
    } else if (outcome.lost()) {
        // The count goes on past the limit while the device is silent; setOnline ignores the
        // repeats.
        if (++devices[slot.device].failures >= bus.offlineAfter)
            setOnline(slot.device, false);
    } else {
        // Any intact answer, a refusal included, shows the device is there.
        devices[slot.device].failures = 0;
        setOnline(slot.device, true);
    }
    // After the device's state is known, so that its interval is the one
    // that applies from now on.
    if (!busyRetry)
        advanceDeadline(slot, finished);
}

// Takes the job by value because a busy device sends it back to the queue. A lost reply is
// reported and not repeated: the device may have carried the command out already.
void BusWorker::runCommand(WaitingCommand job) {
    const DeviceConfig& device = bus.devices[job.device];
    const CommandConfig& command = device.commands[job.command];
    uint32_t before = line->transactionCount;
    Clock::time_point started = Clock::now();
    RequestOutcome outcome = sendCommand(*line, device.address, command, job.argument);
    counted(job.device, before, started, outcome);
    if (outcome.busy() && job.busyRetriesLeft > 0) {
        --job.busyRetriesLeft;
        job.due = Clock::now() + std::chrono::milliseconds(bus.busyWaitMs);
        std::lock_guard<std::mutex> guard(lock);
        // Back at the front, it goes first again once its pause is over. Until then dueCommand
        // passes over it, so a later command may overtake it.
        commands.push_front(std::move(job));
        return;
    }
    std::string result = outcome.answered() ? "DONE" : outcome.busy() ? "BUSY" : outcome.error;
    if (outcome.is(SignalCode::DSC))
        quietUntil = Clock::now() + std::chrono::milliseconds(bus.quietAfterDscMs);
    outputs.commandResult(bus, device, command, result);
    // The system's text stays out of the metric, where each new wording would make a new label
    // value; the fixed word "system" stands in for it.
    metrics.commandDone(busIndex, outcome.kind == RequestOutcome::Kind::fatal ? "system" : result);
    if (outcome.kind == RequestOutcome::Kind::fatal)
        closePort(outcome.error);
    else if (outcome.answered() || outcome.busy())
        setOnline(job.device, true);
}

bool BusWorker::portReady(Clock::time_point now) {
    if (line)
        return true;
    if (now >= reopenAt) {
        if (openPort()) {
            reopenDelay = firstReopenDelay;
        } else {
            // Counted from the start of this round, with the delay as it was before doubling.
            reopenAt = now + reopenDelay;
            reopenDelay = std::min<Clock::duration>(reopenDelay * 2, longestReopenDelay);
        }
        // Noted after a failure too, so that waitForFirstOpen does not wait for a port that is
        // absent.
        noteOpenTried();
    }
    if (line)
        return true;
    // Refused at once and not kept, so that an old command cannot run unexpectedly when the port
    // comes back.
    refuseWaitingCommands("not sent: the port is not open");
    waitUntil(reopenAt);
    return false;
}

// Searches in queue order, so the first due command wins even if another fell due earlier.
// `nextCommand` is of use only when nothing is returned.
std::optional<WaitingCommand> BusWorker::dueCommand(Clock::time_point now,
                                                    Clock::time_point& nextCommand) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        if (it->due <= now) {
            WaitingCommand job = std::move(*it);
            commands.erase(it);
            return job;
        }
        nextCommand = std::min(nextCommand, it->due);
    }
    return std::nullopt;
}

// Picks the slot with the earliest deadline or retry, whether or not it is due yet. On a tie the
// one configured first wins. Null means that the bus has no points.
BusWorker::PointSlot* BusWorker::nextSlot(Clock::time_point now) {
    PointSlot* next = nullptr;
    for (PointSlot& slot : slots) {
        // An offline device is asked through its first point only, at
        // its offline interval, until it answers.
        if (slot.point != 0 && confirmedOffline(slot.device)) {
            // Skipped deadlines move on without counting as overruns: due 1000, interval 250 and
            // now 1600 give 1750. The point so keeps its grid for when the device returns.
            while (slot.due <= now)
                slot.due += std::chrono::milliseconds(
                    bus.devices[slot.device].points[slot.point].intervalMs);
            continue;
        }
        if (!next || std::min(slot.due, slot.retryAt) < std::min(next->due, next->retryAt))
            next = &slot;
    }
    return next;
}

// Each round does at most one request and then starts over, so a stop, a closed port, a quiet time
// or a new command is noticed before the next one.
void BusWorker::run() {
    reopenAt = Clock::now();
    while (!stopRequested()) {
        Clock::time_point now = Clock::now();
        beat = now.time_since_epoch().count();
        if (!portReady(now))
            continue;
        if (now < quietUntil) {
            waitUntil(quietUntil);
            continue;
        }
        // A command whose turn has come goes before the next poll.
        Clock::time_point nextCommand = never;
        if (std::optional<WaitingCommand> job = dueCommand(now, nextCommand)) {
            runCommand(std::move(*job));
            continue;
        }
        PointSlot* next = nextSlot(now);
        // Without points this is `never`, so the wait below is taken and `next` is not
        // dereferenced when null.
        Clock::time_point nextPoint = next ? std::min(next->due, next->retryAt) : never;
        if (nextPoint > now) {
            waitUntil(std::min(nextPoint, nextCommand));
            continue;
        }
        poll(*next, now);
    }
    // Done by this thread after its last request, so no later poll can report a device online
    // again.
    for (size_t d = 0; d < devices.size(); ++d)
        setOnline(d, false);
    line.reset();
}

// lastOpenError serves for both cases: openPort sets it when opening fails, pollOnce when the port
// fails midway.
Reading BusWorker::portFailedReading(size_t device, const PointConfig& point) const {
    RequestOutcome failed;
    failed.kind = RequestOutcome::Kind::fatal;
    failed.error = lastOpenError;
    return readingOf(device, point, failed);
}

// Works on the caller's thread and must not be mixed with start(), as both use `line` without a
// lock. There is one reading per point even when the port fails.
std::vector<Reading> BusWorker::pollOnce() {
    std::vector<Reading> readings;
    // A port that does not open leaves `line` empty: every point says so.
    openPort("its points are not polled");
    for (size_t d = 0; d < bus.devices.size(); ++d)
        for (const PointConfig& point : bus.devices[d].points) {
            // Not opened, or failed on an earlier point.
            if (!line) {
                readings.push_back(portFailedReading(d, point));
                continue;
            }
            while (Clock::now() < quietUntil)
                std::this_thread::sleep_until(quietUntil);
            RequestOutcome outcome = askWithRetries(d, point, bus.retries);
            readings.push_back(readingOf(d, point, outcome));
            if (outcome.kind == RequestOutcome::Kind::fatal) {
                // The remaining points are not asked; each gets a reading with this same error.
                lastOpenError = outcome.error;
                line.reset();
            }
        }
    line.reset();
    return readings;
}
