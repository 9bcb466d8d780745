// The device's event loop: requests in, timed reply writes and stream frames
// out, until a stop signal.
#pragma once

#include <signal.h>

#include <chrono>
#include <deque>
#include <optional>

#include "device_table.hpp"
#include "fault_player.hpp"
#include "line_tap.hpp"
#include "line_timing.hpp"
#include "pcapng_trace.hpp"
#include "random_faults.hpp"
#include "request_reader.hpp"
#include "stream_sender.hpp"
#include "trace_writer.hpp"

class Simulator {
public:
    // `wire`, when given, records every frame as it crosses the line; `tap`
    // gets a copy of every byte.
    Simulator(int master, const DeviceTable& devices, TraceWriter* trace,
              std::optional<RandomFaults> randomFaults, std::optional<StreamOptions> stream,
              const LineTiming& timing, PcapngTrace* wire = nullptr, LineTap* tap = nullptr);

    // Returns when a stop signal arrives; waits with `waitMask`, the mask
    // that lets the stop signals in.
    void run(const sigset_t& waitMask);

private:
    using Clock = std::chrono::steady_clock;

    void answer(const Bytes& raw, bool terminated);
    void abandonPendingReply();
    // Bytes of the front piece that have left the line by `now`.
    size_t bytesDue(Clock::time_point now) const;
    void writeDueReplyPieces();
    void sendDueStreamFrame();
    Clock::time_point streamDue() const;
    // When the next piece, paced byte or stream frame falls due; none: wait for requests.
    std::optional<Clock::time_point> nextWake() const;
    void readRequests();
    // What crossed the line, for the trace and the tap.
    void heardFromMaster(const unsigned char* bytes, size_t count);
    void sentToMaster(const unsigned char* bytes, size_t count);

    int master;
    const DeviceTable& devices;
    TraceWriter* trace;
    PcapngTrace* wire;
    LineTap* tap;
    std::optional<RandomFaults> randomFaults;
    std::optional<StreamSender> stream;
    RequestReader reader;
    unsigned exchanges = 0;
    LineTiming timing;
    // The echo's and the reply's pieces still to write; of the front one,
    // pieceSent bytes are out, and it started (or starts) at pieceStart.
    std::deque<TimedWrite> pending;
    size_t pieceSent = 0;
    Clock::time_point pieceStart;
    Clock::time_point started;
};
