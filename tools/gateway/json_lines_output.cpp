// Readings on standard output, one JSON object a line, written by a thread
// of their own.
#include "json_lines_output.hpp"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {
// Readings kept while standard output does not take them; beyond this the
// oldest go, so a stalled reader costs memory up to a bound, not the buses.
constexpr size_t maxWaiting = 100000;
// How long a stop waits for a reader that does not read.
constexpr auto stopGrace = std::chrono::seconds(2);
// A pipe with room for writing takes this much without blocking.
constexpr size_t atomicPiece = PIPE_BUF;
// Once a reading waits, the writer gathers what comes for this long and
// writes it at once: a bus at full speed then costs a wake-up and a write
// every few milliseconds, not one per reading, and a line is late by this
// at most.
constexpr auto gatherFor = std::chrono::milliseconds(5);
}  // namespace

JsonLinesOutput::JsonLinesOutput(int fd, std::function<void(const std::string&)> problem)
    : fd(fd), problem(std::move(problem)) {
    thread = std::thread([this] { run(); });
}

JsonLinesOutput::~JsonLinesOutput() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        giveUpAt = std::chrono::steady_clock::now() + stopGrace;
    }
    wake.notify_all();
    thread.join();
}

void JsonLinesOutput::reading(const Reading& reading) {
    std::unique_lock<std::mutex> guard(lock);
    if (failed)
        return;
    // The writer sleeps only with nothing waiting; while it writes, what
    // comes meanwhile joins the next batch without waking anybody.
    bool wakeWriter = waiting.empty();
    if (waiting.size() >= maxWaiting) {
        waiting.pop_front();
        if (!dropReported) {
            dropReported = true;
            report("standard output does not keep up; the oldest waiting readings are dropped");
        }
    }
    waiting.push_back(reading);
    guard.unlock();
    if (wakeWriter)
        wake.notify_one();
}

void JsonLinesOutput::run() {
    std::deque<Reading> batch;
    std::string text;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [&] { return stopping || !waiting.empty(); });
            if (waiting.empty())
                return;
            // Readings that come meanwhile wake nobody; only a stop does.
            auto gathered = std::chrono::steady_clock::now() + gatherFor;
            wake.wait_until(guard, gathered, [&] { return stopping; });
            batch.swap(waiting);
        }
        text.clear();
        for (const Reading& reading : batch)
            text += readingJson(reading) + '\n';
        batch.clear();
        if (!writeAll(text)) {
            {
                std::lock_guard<std::mutex> guard(lock);
                failed = true;
                waiting.clear();
            }
            report("standard output failed or stopped reading; no more JSON lines");
        }
    }
}

void JsonLinesOutput::report(const std::string& text) {
    std::fprintf(stderr, "tarvex-gateway: %s\n", text.c_str());
    if (problem)
        problem(text);
}

bool JsonLinesOutput::writeAll(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        // Checked on every piece, so a reader that reads but slowly cannot
        // hold up a stop either.
        {
            std::lock_guard<std::mutex> guard(lock);
            if (std::chrono::steady_clock::now() >= giveUpAt)
                return false;
        }
        pollfd room{fd, POLLOUT, 0};
        int ready = poll(&room, 1, 100);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (room.revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
        ssize_t done =
            write(fd, text.data() + written, std::min(atomicPiece, text.size() - written));
        if (done < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (done > 0)
            written += static_cast<size_t>(done);
    }
    return true;
}

void OutputFanOut::reading(const Reading& reading) {
    for (Outputs* output : outputs)
        output->reading(reading);
}

void OutputFanOut::availability(const BusConfig& bus, const DeviceConfig& device, bool online) {
    for (Outputs* output : outputs)
        output->availability(bus, device, online);
}

void OutputFanOut::commandResult(const BusConfig& bus, const DeviceConfig& device,
                                 const CommandConfig& command, const std::string& result) {
    for (Outputs* output : outputs)
        output->commandResult(bus, device, command, result);
}

void OutputFanOut::portState(const BusConfig& bus, bool open, const std::string& why) {
    for (Outputs* output : outputs)
        output->portState(bus, open, why);
}
