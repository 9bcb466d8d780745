// The capture loop: reads the line through a descriptor that can only
// read, cuts and judges frames, pairs them, writes them to a pcapng file if
// asked, and hands each exchange on; for tarvex capture and the extcap
// helper alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "exchange_pairing.hpp"
#include "frame_cutter.hpp"
#include "pcapng_writer.hpp"

// A descriptor of our own that can only read: capture never writes to the
// line, whatever happens. The library's device beside it holds the lock and
// the line settings.
class ReadOnlyLine {
public:
    explicit ReadOnlyLine(const std::string& path);
    ~ReadOnlyLine();
    ReadOnlyLine(const ReadOnlyLine&) = delete;
    ReadOnlyLine& operator=(const ReadOnlyLine&) = delete;

    const int fd;
};

// Wall-clock time that runs on the monotonic clock from the start, so that
// a step of the system clock cannot make a latency negative.
class CaptureClock {
public:
    uint64_t now() const;

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint64_t startUs = wallClockMicroseconds();
};

struct CaptureSettings {
    std::string port;  // for the file's interface name
    unsigned bitRate = 0;
    long long count = 0;  // lines; 0 without end
    double duration = 0;  // seconds; 0 without end
    std::string write;    // the pcapng file, or "" for none
};

enum class Ending { Count, Signal, Duration, ReaderGone, LineGone };

class LineCapture {
public:
    // Takes an exchange; false when its reader went away.
    using Line = std::function<bool(const CapturedExchange&)>;

    LineCapture(const CaptureSettings& settings, Line line);

    // Until the count, the duration, a stop signal, the reader or the line
    // ends it.
    Ending run(int fd);
    // Reports what still waits, a frame cut off by the end among it, and
    // keeps that frame's bytes in the file, so that it holds every byte heard.
    void finish();

private:
    void heard(const unsigned char* bytes, size_t count, uint64_t at);
    void reported(const CapturedExchange& exchange);

    CaptureSettings settings;
    Line line;
    long long lines = 0;
    bool readerGone = false;
    CaptureClock clock;
    FrameCutter cutter;
    // When the last read returned: a frame cut off by the end was heard then.
    uint64_t lastReadAt = 0;
    ExchangePairing pairing;
    std::unique_ptr<PcapngWriter> file;
};
