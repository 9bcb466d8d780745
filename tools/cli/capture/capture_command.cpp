// tarvex capture: listens to the bus without sending, as a listen-only
// adapter hears it, and prints one line per exchange as it goes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "capture_summary.hpp"
#include "captured_line.hpp"
#include "exit_codes.hpp"
#include "frame_cutter.hpp"
#include "heard_frame.hpp"
#include "line_rate.hpp"
#include "open_options.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "pcapng_writer.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "subcommands.hpp"

namespace {
struct Arguments {
    long long count = 0;
    double duration = 0;
    std::string write;
};

// Longer than any run, and short enough that the deadline fits the clock.
constexpr long long longestDurationSeconds = 1000000000;

// How long a wait for the line lasts at most, so that a request without a
// reply is reported soon after its late reply can no longer come.
constexpr int idleCheckMs = 50;

// The terminal's queue holds kilobytes; one read takes what has come.
constexpr size_t readSize = 4096;

// A descriptor of our own that can only read: capture never writes to the
// line, whatever happens. The library's device beside it holds the lock and
// the line settings.
class ReadOnlyLine {
public:
    explicit ReadOnlyLine(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd < 0)
            throw BaseRS485::ErrFatal(std::strerror(errno));
    }
    ~ReadOnlyLine() { close(fd); }
    ReadOnlyLine(const ReadOnlyLine&) = delete;
    ReadOnlyLine& operator=(const ReadOnlyLine&) = delete;

    const int fd;
};

enum class Ending { Count, Signal, Duration, ReaderGone, LineGone };

// Wall-clock time that runs on the monotonic clock from the start, so that
// a step of the system clock cannot make a latency negative.
class CaptureClock {
public:
    uint64_t now() const {
        auto since = std::chrono::steady_clock::now() - start;
        return startUs + static_cast<uint64_t>(
                             std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    uint64_t startUs = wallClockMicroseconds();
};

class Capture {
public:
    Capture(const GlobalOptions& options, const Arguments& arguments)
        : options(options),
          arguments(arguments),
          pairing(lineBitRate(options.speed),
                  [this](const CapturedExchange& exchange) { reported(exchange); }) {
        if (!arguments.write.empty())
            file = std::make_unique<PcapngWriter>(arguments.write, options.port,
                                                  lineBitRate(options.speed));
    }

    Ending run(int fd) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(arguments.duration));
        unsigned char bytes[readSize];
        for (;;) {
            if (stopRequested())
                return Ending::Signal;
            if (!std::cout)
                return Ending::ReaderGone;
            if (arguments.count > 0 && lines >= arguments.count)
                return Ending::Count;
            int waitMs = idleCheckMs;
            if (arguments.duration > 0) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return Ending::Duration;
                waitMs = std::min<int>(waitMs, static_cast<int>(left.count()));
            }
            pollfd line{fd, POLLIN, 0};
            int ready = poll(&line, 1, waitMs);
            if (ready < 0 && errno != EINTR)
                throw BaseRS485::ErrFatal(std::strerror(errno));
            if (ready > 0) {
                ssize_t got = read(fd, bytes, sizeof bytes);
                // The time of the chunk, taken as soon as the read returns.
                uint64_t at = clock.now();
                if (got == 0 || (got < 0 && errno == EIO))
                    return Ending::LineGone;
                if (got < 0 && errno != EINTR && errno != EAGAIN)
                    throw BaseRS485::ErrFatal(std::strerror(errno));
                if (got > 0)
                    heard(bytes, static_cast<size_t>(got), at);
            }
            pairing.idle(clock.now());
        }
    }

    // Reports the request still waiting and keeps the bytes of a frame cut
    // off by the end in the file, so that it holds every byte heard.
    void finish() {
        pairing.finish();
        const std::vector<unsigned char>& rest = cutter.unfinished();
        if (file && !rest.empty()) {
            file->packet(rest.data(), rest.size(), clock.now(), FrameDirection::Unknown);
            file->flush();
        }
    }

    const CaptureSummary& summary() const { return tally; }
    long long lines = 0;

private:
    void heard(const unsigned char* bytes, size_t count, uint64_t at) {
        cutter.feed(bytes, count, [this, at](const std::vector<unsigned char>& frame) {
            if (file)
                file->packet(frame.data(), frame.size(), at, FrameDirection::Unknown);
            pairing.heard(judgeFrame(frame), at);
        });
        if (file)
            file->flush();
    }

    void reported(const CapturedExchange& exchange) {
        // Past --count the lines of the same chunk are dropped: the summary
        // counts what was printed.
        if (arguments.count > 0 && lines >= arguments.count)
            return;
        tally.add(exchange);
        ++lines;
        if (options.json)
            printJsonLine(capturedJson(exchange));
        else
            std::cout << capturedText(exchange) << std::endl;
    }

    const GlobalOptions& options;
    const Arguments& arguments;
    CaptureClock clock;
    FrameCutter cutter;
    ExchangePairing pairing;
    CaptureSummary tally;
    std::unique_ptr<PcapngWriter> file;
};
}  // namespace

void addCaptureCommand(CLI::App& app, const GlobalOptions& options) {
    auto arguments = std::make_shared<Arguments>();

    CLI::App* capture =
        app.add_subcommand("capture", "Listen to the bus and print its exchanges, sending nothing");
    capture->add_option("-n,--count", arguments->count, "Stop after this many lines")
        ->type_name("N")
        ->transform(numberIn(1, 1LL << 32));
    capture->add_option("--duration", arguments->duration, "Stop after this many seconds")
        ->type_name("S")
        ->check(secondsUpTo(longestDurationSeconds));
    capture
        ->add_option("-w,--write", arguments->write,
                     "Also write every frame to FILE, a pcapng file for Wireshark")
        ->type_name("FILE");
    capture->footer(
        "Opens the port (taking its lock) but never writes to it: for a listen-only\n"
        "adapter, or a port beside the master's; read access is enough. Frames end\n"
        "at END; each line is one exchange, a request with its reply:\n"
        "  TIME ADDRESS COMMAND KIND [ARGUMENTS] -> REPLY (LATENCY)  [FLAGS]\n"
        "KIND is what the request looks like (ask byte/word/long/data, send\n"
        "command/byte/word/data, raw, request); REPLY is the data (with the value\n"
        "of an ask byte, word or long), a signal name, \"damaged (why)\" or \"no\n"
        "reply\". LATENCY runs from the end of the request to the end of the reply.\n\n"
        "Pairing goes by order and time, the header only confirms: the first frame\n"
        "within the 10 ms reply window after a request is its reply; a signal is\n"
        "always a reply (late past the window); any other frame after a reply, a\n"
        "silence or a request whose window has passed is a request. A frame shaped\n"
        "like a stream frame is one unless a reply follows it.\n"
        "Frames that answer no request get lines of their own: stream frames,\n"
        "signals and damaged frames. FLAGS: late (a signal that began after the\n"
        "window), ambiguous (the bytes and times allow another reading), stray (a\n"
        "signal with no request), collision (a second signal right behind a\n"
        "reply), damaged (check byte, escape, too short, cut off, too long).\n\n"
        "Times are taken when each read returns, so frames read together share\n"
        "one: as close to arrival as the terminal hands bytes over. A USB adapter\n"
        "holds them up to its latency timer (often 16 ms; 1 ms with low latency,\n"
        "see doctor), a built-in UART a few character times. --write keeps the\n"
        "frames as they were on the line, END included, one packet each (link type\n"
        "USER3, 150); the tarvex.lua dissector decodes them.\n\n"
        "With --json each line is one JSON object. --count or --duration end it\n"
        "with a summary per address of the lines printed (exchanges, errors by\n"
        "kind, a latency histogram) and exit 0; Ctrl-C prints the same summary and\n"
        "exits 130; a line that goes away prints it too and exits 4.\n\n"
        "Examples:\n"
        "  tarvex capture\n"
        "  tarvex capture --duration 60 --write bus.pcapng\n"
        "  tarvex capture --count 100 --json");

    capture->callback([arguments, &options] {
        // The library's device takes the lock and sets the line up; opened
        // for reading only, it could not send if it were asked to.
        OpenOptions listening;
        listening.listenOnly = true;
        std::unique_ptr<BaseRS485> device = openRS485(options.port, options.speed, listening);
        ReadOnlyLine line(options.port);
        Capture run(options, *arguments);
        Ending ending = run.run(line.fd);
        run.finish();
        nlohmann::json summary = run.summary().json();
        if (!options.json)
            std::cout << run.summary().text() << std::flush;
        if (ending == Ending::LineGone) {
            printFailure(options, "system", options.port + ": the line went away",
                         {{"summary", summary}});
            throw ReportedExit{ExitCode::system};
        }
        if (ending == Ending::Signal) {
            printFailure(options, "interrupted", "interrupted", {{"summary", summary}});
            throw ReportedExit{interruptedExitCode()};
        }
        if (options.json)
            printJsonLine({{"summary", summary}});
    });
}
