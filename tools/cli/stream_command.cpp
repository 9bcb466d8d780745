// tarvex stream: prints the device's stream frames as they arrive, until
// interrupted, a count is reached or a time is up.
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "bus.hpp"
#include "numbers.hpp"
#include "output.hpp"
#include "stop_request.hpp"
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

// readData gives 0 both for no frame and for a frame without a whole word,
// but writes the tag only for a frame; a tag beyond 5 bits tells them apart.
constexpr unsigned noFrame = ~0u;

// Longer than any run, and short enough that the deadline fits the clock.
constexpr long long longestTimeoutSeconds = 1000000000;

// Room for the largest frame the stream buffer can hold.
constexpr size_t frameWords = BaseRS485::bufferSize / 2;

struct Tally {
    nlohmann::json frames = nlohmann::json::array();
    long long intact = 0;
    long long damaged = 0;
};

void report(const GlobalOptions& options, Tally& tally, unsigned tag, unsigned frameNumber,
            const unsigned short* words, int count) {
    ++tally.intact;
    if (options.json) {
        tally.frames.push_back({{"frame", frameNumber},
                                {"tag", tag},
                                {"words", std::vector<unsigned short>(words, words + count)}});
        return;
    }
    std::cout << "frame " << frameNumber << " tag " << tag << ":";
    for (int i = 0; i < count; ++i)
        std::cout << ' ' << hexNumber(words[i], 4);
    std::cout << std::endl;
}

void reportDamaged(const GlobalOptions& options, Tally& tally) {
    ++tally.damaged;
    if (options.json)
        tally.frames.push_back({{"damaged", true}});
    else
        std::cout << "damaged frame (dropped)" << std::endl;
}
}  // namespace

void addStreamCommand(CLI::App& app, const GlobalOptions& options) {
    auto arguments = std::make_shared<Arguments>();

    CLI::App* stream = app.add_subcommand("stream", "Print the device's stream frames");
    stream->add_option("-n,--count", arguments->count, "Stop after this many intact frames")
        ->transform(numberIn(1, 1LL << 32));
    stream->add_option("--timeout", arguments->timeout, "Stop after this many seconds")
        ->check(secondsUpTo(longestTimeoutSeconds));
    stream->footer(
        "Sends nothing: it reads the frames a device sends by itself, each with its\n"
        "tag, running frame number and 16-bit words (in hex). Damaged frames are\n"
        "reported and dropped. Ctrl-C stops it cleanly; the summary goes to stderr.\n\n"
        "Examples:\n"
        "  tarvex stream\n"
        "  tarvex stream --count 10 --timeout 5 --json");

    stream->callback([arguments, &options] {
        Bus bus(options);
        BaseRS485& device = bus.streamDevice();
        StopRequest stop;
        Tally tally;
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(arguments->timeout));
        bool timedOut = false;
        unsigned short words[frameWords];
        // std::cout fails once its reader has gone away.
        while (!stop.requested() && std::cout &&
               (arguments->count == 0 || tally.intact < arguments->count)) {
            if (arguments->timeout > 0 && std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                break;
            }
            unsigned tag = noFrame;
            unsigned frameNumber = 0;
            int result = device.readData(tag, frameNumber, words, sizeof words);
            if (result == damagedFrame)
                reportDamaged(options, tally);
            else if (result > 0 || tag != noFrame)
                report(options, tally, tag, frameNumber, words, result);
            else
                std::this_thread::sleep_for(pollPause);
        }
        std::cerr << "tarvex: " << tally.intact << " frames, " << tally.damaged << " damaged"
                  << (stop.requested() ? ", interrupted"
                      : timedOut       ? ", time is up"
                                       : "")
                  << std::endl;
        if (options.json)
            printResult(options,
                        {{"frames", tally.frames},
                         {"intact", tally.intact},
                         {"damaged", tally.damaged},
                         {"stopped_by", stop.requested() ? "signal"
                                        : timedOut       ? "timeout"
                                                         : "count"}},
                        "");
    });
}
