// tarvex stream: prints the device's stream frames as they arrive, until
// interrupted, a count is reached or a time is up.
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "bus.hpp"
#include "exit_codes.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "subcommands.hpp"

namespace {
struct Arguments {
    long long count = 0;
    double timeout = 0;
};

// readData never blocks, so the loop sleeps between empty polls. 1 ms keeps
// the CPU idle while a frame waits at most that long in the terminal's queue,
// which holds kilobytes.
constexpr std::chrono::milliseconds pollPause{1};

// readData's result for a frame that arrived broken.
constexpr int damagedFrame = SignalCode::EER;

// A decoded frame holds at least its header, one more byte and the check byte.
constexpr size_t shortestFrame = 3;

// readData gives 0 both for no frame and for a frame without a whole word,
// but writes the tag only for a frame; a tag beyond 5 bits tells them apart.
constexpr unsigned noFrame = ~0u;

// Longer than any run, and short enough that the deadline fits the clock.
constexpr long long longestTimeoutSeconds = 1000000000;

// Room for the words of the longest frame: 124 data bytes.
constexpr size_t frameWords = BaseRS485::bufferSize / 2;

class Tally {
public:
    explicit Tally(const GlobalOptions& options) : options(options) {}

    void frame(unsigned tag, unsigned frameNumber, const unsigned short* words, int count) {
        // The frame number counts the sequence numbers of the frames sent, so
        // a jump of more than one is frames that never came whole; damaged
        // ones are reported as such. Two sequence bits see at most 3 in a row.
        long long missing = 0;
        if (lastFrame)
            missing = static_cast<long long>(frameNumber - *lastFrame) - 1 - damagedSinceFrame;
        if (missing < 0)
            missing = 0;
        lost += missing;
        lastFrame = frameNumber;
        damagedSinceFrame = 0;
        ++intact;
        taken = true;
        std::vector<unsigned short> values(words, words + count);
        if (options.json) {
            printJsonLine(
                {{"frame", frameNumber}, {"tag", tag}, {"words", values}, {"lost", missing}});
            return;
        }
        std::string line =
            "frame " + std::to_string(frameNumber) + " tag " + std::to_string(tag) + ":";
        for (unsigned short word : values)
            line += " " + hexNumber(word, 4);
        if (missing > 0)
            line += "  (" + std::to_string(missing) + " lost before it)";
        std::cout << line << std::endl;
    }

    // Bytes that filled the reader's buffer without a frame end: noise, or
    // a frame run into noise. No frame of its own, so no loss is counted.
    void dropped(size_t bytes) {
        if (options.json)
            printJsonLine({{"dropped_bytes", bytes}, {"why", "no frame end"}});
        else
            std::cout << bytes << " bytes without a frame end, dropped" << std::endl;
    }

    void damaged(size_t decodedLength) {
        std::string why = decodedLength < shortestFrame ? "too short" : "check byte";
        // The reader may have joined the line in the middle of a frame.
        if (!taken) {
            taken = true;
            partialAtStart = true;
            if (options.json)
                printJsonLine({{"skipped", "partial frame at start"}});
            else
                std::cout << "partial frame at start (dropped)" << std::endl;
            return;
        }
        ++damagedCount;
        ++damagedSinceFrame;
        if (options.json)
            printJsonLine({{"damaged", why}});
        else
            std::cout << "damaged frame (" << why << "), dropped" << std::endl;
    }

    Json summary(const std::string& stoppedBy) const {
        return {{"intact", intact},
                {"damaged", damagedCount},
                {"lost", lost},
                {"partial_at_start", partialAtStart},
                {"stopped_by", stoppedBy}};
    }

    std::string text() const {
        return std::to_string(intact) + " frames, " + std::to_string(damagedCount) + " damaged, " +
               std::to_string(lost) + " lost";
    }

    long long intact = 0;

private:
    const GlobalOptions& options;
    long long damagedCount = 0;
    long long lost = 0;
    long long damagedSinceFrame = 0;
    bool taken = false;
    bool partialAtStart = false;
    std::optional<unsigned> lastFrame;
};

enum class Ending { Count, Signal, Timeout, ReaderGone, PortGone };

std::string endingName(Ending ending) {
    switch (ending) {
    case Ending::Count:
        return "count";
    case Ending::Signal:
        return "signal";
    case Ending::Timeout:
        return "timeout";
    case Ending::ReaderGone:
        return "reader gone";
    case Ending::PortGone:
        return "port gone";
    }
    return "?";
}

// Why the run ends before the next poll, or nothing when it goes on.
std::optional<Ending> endingNow(const Arguments& arguments, const Tally& tally,
                                std::chrono::steady_clock::time_point deadline) {
    if (stopRequested())
        return Ending::Signal;
    // std::cout fails once its reader has gone away.
    if (!std::cout)
        return Ending::ReaderGone;
    if (arguments.count > 0 && tally.intact >= arguments.count)
        return Ending::Count;
    if (arguments.timeout > 0 && std::chrono::steady_clock::now() >= deadline)
        return Ending::Timeout;
    return std::nullopt;
}

// Reads until an ending; `portFailure` gets the library's text when the port
// went away.
Ending readFrames(BaseRS485& device, const Arguments& arguments, Tally& tally,
                  std::string& portFailure) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(arguments.timeout));
    unsigned short words[frameWords];
    for (;;) {
        if (auto ending = endingNow(arguments, tally, deadline))
            return *ending;
        unsigned tag = noFrame;
        unsigned frameNumber = 0;
        int result = 0;
        try {
            result = device.readData(tag, frameNumber, words, sizeof words);
        } catch (const BaseRS485::ErrFatal& failure) {
            // The device is gone (unplugged, its pty closed): no frame can come.
            portFailure = failure.what();
            return Ending::PortGone;
        }
        if (result == damagedFrame)
            tally.damaged(device.lastFrameLength);
        else if (result > 0 || tag != noFrame)
            tally.frame(tag, frameNumber, words, result);
        else if (size_t dropped = device.dropJammedStreamBytes(); dropped > 0)
            tally.dropped(dropped);
        else
            std::this_thread::sleep_for(pollPause);
    }
}

// A run that ended short of what was asked: what it tells and its exit code.
struct Failure {
    std::string kind;
    std::string message;
    int exitCode;
};

std::optional<Failure> failureOf(const GlobalOptions& options, const Arguments& arguments,
                                 const Tally& tally, Ending ending,
                                 const std::string& portFailure) {
    if (ending == Ending::PortGone)
        return Failure{"system",
                       options.port + ": the port went away (" + portFailure + "); " + tally.text(),
                       ExitCode::system};
    bool short_ = arguments.count > 0 && tally.intact < arguments.count;
    std::string got =
        std::to_string(tally.intact) + " of " + std::to_string(arguments.count) + " frames";
    // SIGHUP is no way to end a stream on purpose; a closed terminal ends it.
    bool hangup = ending == Ending::Signal && caughtStopSignal() == SIGHUP;
    if (ending == Ending::Signal && (short_ || hangup))
        return Failure{"interrupted",
                       "interrupted" + (short_ ? " after " + got : "") + "; " + tally.text(),
                       interruptedExitCode()};
    if (ending == Ending::Timeout && (short_ || tally.intact == 0))
        return Failure{"timeout",
                       "time is up after " + (short_ ? got : "no frame") + "; " + tally.text(),
                       ExitCode::signal};
    return std::nullopt;
}

// The count on stderr, and with --json the summary object that ends the lines.
void printSummary(const GlobalOptions& options, const Tally& tally, Ending ending,
                  const Json& details) {
    std::cerr << "tarvex: " << tally.text()
              << (ending == Ending::Signal    ? ", interrupted"
                  : ending == Ending::Timeout ? ", time is up"
                                              : "")
              << std::endl;
    if (options.json)
        printJsonLine({{"summary", details}});
}
}  // namespace

void addStreamCommand(CLI::App& app, const GlobalOptions& options) {
    auto arguments = std::make_shared<Arguments>();

    CLI::App* stream = app.add_subcommand("stream", "Print the device's stream frames");
    stream
        ->add_option("-n,--count", arguments->count,
                     "Stop after this many intact frames (default: no limit)")
        ->type_name("N")
        ->transform(numberIn(1, 0xFFFFFFFFLL));
    stream
        ->add_option("--timeout", arguments->timeout,
                     "Stop after this many seconds (default: no limit)")
        ->type_name("S")
        ->check(secondsUpTo(longestTimeoutSeconds));
    stream->footer(
        "Sends nothing: it reads the frames a device sends by itself, each with its\n"
        "tag, running frame number and 16-bit words (in hex). Frames lost on the\n"
        "way show as jumps in the numbers and are counted (up to 3 in a row can be\n"
        "seen); damaged frames are reported and dropped, and the frame the reader\n"
        "joins in the middle of is a \"partial frame at start\". Noise that fills\n"
        "the reader's buffer without a frame end is dropped, and its bytes shown.\n"
        "With --json each frame is one JSON object on its own line, and a summary\n"
        "object ends it.\n\n"
        "Ctrl-C ends it with exit 0, unless --count frames had not come yet (130).\n"
        "--timeout with no frame at all, or fewer than --count, exits 3. A port\n"
        "that goes away (unplugged, the device's side closed) exits 4.\n\n"
        "Examples, against a device that streams (tarvex-sim --stream &):\n"
        "  tarvex stream --count 10\n"
        "  tarvex stream --count 10 --timeout 5 --json");

    stream->callback([arguments, &options] {
        Bus bus(options);
        Tally tally(options);
        std::string portFailure;
        Ending ending = readFrames(bus.streamDevice(), *arguments, tally, portFailure);
        Json details = tally.summary(endingName(ending));
        if (arguments->count > 0)
            details["count"] = arguments->count;
        if (auto failure = failureOf(options, *arguments, tally, ending, portFailure)) {
            printFailure(options, failure->kind, failure->message, details);
            throw ReportedExit{failure->exitCode};
        }
        printSummary(options, tally, ending, details);
    });
}
