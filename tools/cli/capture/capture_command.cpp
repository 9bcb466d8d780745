// tarvex capture: listens to the bus without sending, as a listen-only
// adapter hears it, and prints one line per exchange as it goes.
#include <iostream>
#include <memory>
#include <string>

#include "capture_summary.hpp"
#include "captured_line.hpp"
#include "exit_codes.hpp"
#include "line_capture.hpp"
#include "line_rate.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "subcommands.hpp"
#include "tty_device.hpp"

namespace {
// Registers the capture subcommand, which listens to a port and reports the exchanges it hears.
// Parsing fills a shared argument record; the callback then opens the port listen-only, reads it
// through a second, read-only descriptor and lets LineCapture hand over each exchange to be
// tallied and printed. Once the run is over, the tally becomes the summary, and the way the run
// ended decides whether the callback returns normally or throws an exit code.
struct Arguments {
    // Stays 0 when the option is absent; the option itself accepts 1 and up, so 0 cannot come from
    // the user.
    long long count = 0;
    double duration = 0;
    std::string write;
};

// Longer than any run, and short enough that the deadline fits the clock.
constexpr long long longestDurationSeconds = 1000000000;
}  // namespace

void addCaptureCommand(CLI::App& app, const GlobalOptions& options) {
    // Shared because the options and the callback use it after this function has returned.
    auto arguments = std::make_shared<Arguments>();

    CLI::App* capture =
        app.add_subcommand("capture", "Listen to the bus and print its exchanges, sending nothing");
    // The upper limit, 4294967296, is one more than 32 unsigned bits hold, so the count needs the
    // wider type.
    capture->add_option("-n,--count", arguments->count, "Stop after this many lines")
        ->type_name("N")
        ->transform(numberIn(1, 1LL << 32));
    // The limit of 1000000000 seconds is 10^18 nanoseconds, which a signed 64-bit count (up to
    // about 9.2 * 10^18) still holds.
    capture->add_option("--duration", arguments->duration, "Stop after this many seconds")
        ->type_name("S")
        ->check(secondsUpTo(longestDurationSeconds));
    capture
        ->add_option("-w,--write", arguments->write,
                     "Also write every frame to FILE, a pcapng file for Wireshark")
        ->type_name("FILE");
    // The window is inserted from the constant so that the help follows it; the explicit
    // std::string is needed because two literals cannot be joined with +.
    capture->footer(
        std::string("Opens the port (taking its lock) but never writes to it: for a listen-only\n"
                    "adapter, or a port beside the master's; read access is enough. Frames end\n"
                    "at END; each line is one exchange, a request with its reply:\n"
                    "  TIME ADDRESS COMMAND KIND [ARGUMENTS] -> REPLY (LATENCY)  [FLAGS]\n"
                    "KIND is what the request looks like (ask byte/word/long/data, send\n"
                    "command/byte/word/data, raw, request); REPLY is the data (with the value\n"
                    "of an ask byte, word or long), a signal name, \"damaged (why)\" or \"no\n"
                    "reply\". LATENCY runs from the end of the request to the end of the reply.\n\n"
                    "Pairing goes by order and time, the header only confirms: the first frame\n"
                    "within the ") +
        std::to_string(replyWindowMs) +
        " ms reply window after a request is its reply; a signal is\n"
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
        // Not read from below, but it must stay in scope for the whole run, since the lock is held
        // through it. It also comes before the read-only descriptor, so the line is set up before
        // any byte is read.
        std::unique_ptr<BaseRS485> device = openRS485(options.port, options.speed, listening);
        ReadOnlyLine line(options.port);
        CaptureSummary tally;
        // The handler refers to the tally and the options by reference, so both must outlive the
        // run.
        LineCapture run({options.port, lineBitRate(options.speed), arguments->count,
                         arguments->duration, arguments->write},
                        [&](const CapturedExchange& exchange) {
                            // Counted before it is printed, so an exchange whose output fails
                            // still appears in the summary.
                            tally.add(exchange);
                            if (options.json)
                                printJsonLine(capturedJson(exchange));
                            else
                                std::cout << capturedText(exchange) << std::endl;
                            // False once a write to stdout has failed, as with a closed pipe;
                            // std::endl flushes every text line, so the failure shows at that line
                            // and not at exit.
                            return static_cast<bool>(std::cout);
                        });
        Ending ending = run.run(line.fd);
        // Must come before the endings are told apart: two of the branches below throw and would
        // skip it.
        run.finish();
        nlohmann::json summary = tally.json();
        // In text mode the summary is printed here whatever the ending; with --json it travels
        // inside the failure or in a last line of its own.
        if (!options.json)
            std::cout << tally.text() << std::flush;
        if (ending == Ending::LineGone) {
            printFailure(options, "system", options.port + ": the line went away",
                         {{"summary", summary}});
            // The failure has been printed already, so the exception needs to carry just the exit
            // code.
            throw ReportedExit{ExitCode::system};
        }
        if (ending == Ending::Signal) {
            printFailure(options, "interrupted", "interrupted", {{"summary", summary}});
            throw ReportedExit{interruptedExitCode()};
        }
        // Reached only when neither branch above threw, so the summary stands here without an
        // error around it.
        if (options.json)
            printJsonLine({{"summary", summary}});
    });
}
