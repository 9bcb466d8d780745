// Flags with their ranges, so that a bad value is refused by name.
#include "sim_options.hpp"

#include <cmath>
#include <string>

#include "line_rate.hpp"
#include "stream_header.hpp"

namespace {
// CLI::Range lets "nan" through, as no comparison with it holds, and a NaN
// rate would leave the stream's timing undefined.
const CLI::Validator notNaN(
    [](std::string& text) -> std::string {
        double value = 0;
        // Only text that converts to NaN is refused here. Text that is no number at all passes,
        // and the option's own conversion reports it.
        if (CLI::detail::lexical_cast(text, value) && std::isnan(value))
            return "Value " + text + " is not a number";
        // To CLI11 an empty string from a validator means the value is accepted.
        return {};
    },
    "");
}  // namespace

// The options are bound by reference, so `options`, `stream` and `streamOn` must live until `app`
// has parsed. The stream flags fill `stream` and `streamOn`; options.stream is not set here.
void addSimOptions(CLI::App& app, SimOptions& options, StreamOptions& stream, bool& streamOn) {
    app.add_option("--devices", options.devices,
                   "JSON description of the devices to play (default: the built-in device 5)")
        ->type_name("FILE");
    app.add_option("--link", options.link, "also make a symbolic link PATH to the terminal")
        ->type_name("PATH");
    app.add_option("--group", options.group,
                   "give the terminal to group NAME, readable and writable by it (0660), as "
                   "a serial port is to dialout: for a client that runs as another user, such "
                   "as the gateway's service")
        ->type_name("NAME");
    app.add_option("--trace", options.trace,
                   "write one line per exchange to FILE; - writes to standard output after "
                   "the ready line")
        ->type_name("FILE");
    app.add_option("--trace-format", options.traceFormat,
                   "json (default), text, or pcapng: every frame on the line as a packet, for "
                   "Wireshark (needs a FILE)")
        ->check(CLI::IsMember({"json", "text", "pcapng"}));
    // Both checks must pass. A draw from 0 up to 1 is compared with the rate, so 0 gives no random
    // faults and 1 gives one for each draw. The pointer is kept for --seed below.
    auto* rate = app.add_option("--fault-rate", options.faultRate,
                                "play a random fault in about this share of the exchanges")
                     ->check(CLI::Range(0.0, 1.0))
                     ->check(notNaN);
    // A seed without a fault rate would change nothing, so it is refused instead of being ignored.
    app.add_option("--seed", options.seed, "seed of the random faults (default 1)")->needs(rate);
    // Leaving the flag out keeps lineSpeed at 0, which moves bytes at once; an explicit 0 is
    // outside the range and refused. At 10 bits per byte, 9600 bit/s puts a byte on the line about
    // every 1.04 ms.
    app.add_option("--line-speed", options.lineSpeed,
                   "play a line of BITS bit/s: replies wait for the request's wire time and go "
                   "out paced, " +
                       std::to_string(characterBits) + " bits per byte")
        ->type_name("BITS")
        ->check(CLI::Range(300.0, 20000000.0))
        ->check(notNaN);
    // Works without --line-speed too: the simulator adds it to the reply's wait in either case.
    // The upper limit is one second.
    app.add_option("--turnaround-us", options.turnaroundUs,
                   "the device's turnaround before each reply, in microseconds (default 0)")
        ->type_name("US")
        ->check(CLI::Range(0u, 1000000u));
    app.add_flag("--tap", options.tap,
                 "also open a second terminal that carries a copy of both directions, as "
                 "a listen-only adapter hears the bus (for tarvex capture); its path "
                 "follows the ready line, on a line of its own");
    app.add_flag("--echo", options.echo,
                 "hand every request back before its reply, as an adapter without echo "
                 "suppression does");

    // Kept so that the flags below can require it: a stream setting without --stream is an error,
    // not a silent no-op.
    auto* on = app.add_flag("--stream", streamOn, "send stream frames without any request");
    // The help text and the range use the same constant, so they cannot drift apart.
    app.add_option(
           "--stream-tag", stream.tag,
           "tag of the stream frames, 0 to " + std::to_string(maxStreamTag) + " (default 1)")
        ->check(CLI::Range(0u, maxStreamTag))
        ->needs(on);
    app.add_option("--stream-words", stream.wordsPerFrame, "words per frame, 0 to 62 (default 4)")
        ->check(CLI::Range(0u, 62u))
        ->needs(on);
    // The lower limit keeps the time between frames finite: 0.1 is a frame every ten seconds,
    // 10000 one every 100 microseconds.
    app.add_option("--stream-rate", stream.framesPerSecond,
                   "frames per second, 0.1 to 10000 (default 100)")
        ->check(CLI::Range(0.1, 10000.0))
        ->check(notNaN)
        ->needs(on);
    app.add_option("--stream-count", stream.count, "frames to send, 0 without end (default 0)")
        ->needs(on);
    // Checked as a signed number, so a negative wait is refused; the longest is one hour.
    app.add_option("--stream-start-ms", stream.startMs,
                   "wait this long after the ready line before the first frame (default 0)")
        ->check(CLI::Range(0, 3600000))
        ->needs(on);
    // The skipped frame's number is not reused, so the receiver sees a gap in the sequence.
    app.add_option("--stream-lose-every", stream.loseEvery,
                   "skip every Nth frame, using up its sequence number")
        ->needs(on);
    app.add_option("--stream-damage-every", stream.damageEvery,
                   "give every Nth frame a wrong check byte")
        ->needs(on);
    app.add_option("--stream-end-first-every", stream.endFirstEvery,
                   "start every Nth frame with an END byte")
        ->needs(on);
}

// The values go in by position: speed, turnaround, echo. The plain count from the command line
// gets its unit here, so 250 becomes 250 microseconds.
LineTiming lineTiming(const SimOptions& options) {
    return {options.lineSpeed, std::chrono::microseconds(options.turnaroundUs), options.echo};
}
