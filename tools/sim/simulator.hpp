// The device's event loop: requests in, timed reply writes and stream frames
// out, until a stop signal.
#pragma once

#include <signal.h>

#include <chrono>
#include <deque>
#include <optional>

#include "device_table.hpp"
#include "fault_player.hpp"
#include "random_faults.hpp"
#include "request_reader.hpp"
#include "stream_sender.hpp"
#include "trace_writer.hpp"

class Simulator {
public:
    Simulator(int master, const DeviceTable& devices, TraceWriter* trace,
              std::optional<RandomFaults> randomFaults, std::optional<StreamOptions> stream);

    // Returns when a stop signal arrives; waits with `waitMask`, the mask
    // that lets the stop signals in.
    void run(const sigset_t& waitMask);

private:
    using Clock = std::chrono::steady_clock;

    void answer(const Bytes& raw, bool terminated);
    void abandonPendingReply();
    void writeDueReplyPieces();
    void sendDueStreamFrame();
    Clock::time_point streamDue() const;
    int pollTimeoutMs() const;
    void readRequests();

    int master;
    const DeviceTable& devices;
    TraceWriter* trace;
    std::optional<RandomFaults> randomFaults;
    std::optional<StreamSender> stream;
    RequestReader reader;
    unsigned exchanges = 0;
    std::deque<TimedWrite> pending;
    Clock::time_point nextPieceAt;
    Clock::time_point started;
};
