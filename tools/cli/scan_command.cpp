// tarvex scan: which addresses answer one request. A reply of the address's
// own counts, a refusal such as ACN included; silence, strays, noise and a
// stream's frames do not, and the frames that answered no request are
// counted.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kind_choice.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "progress_line.hpp"
#include "refused_reply.hpp"
#include "request_answers.hpp"
#include "signal_text.hpp"
#include "stop_request.hpp"
#include "subcommands.hpp"
#include "tty_device.hpp"

namespace {
// Asks each address of a range in turn and reports those that answered. probe sorts one exchange
// into an answer, silence or a broken reply, and only the broken reply raises the noise count. The
// scan callback keeps the bus, the answers and the counters; in text mode it prints each answer at
// once, while JSON gathers them for one document. An interrupt turns the same counters into a
// partial result before the exception travels on.
struct Arguments {
    RequestKind kind = RequestKind::Byte;
    int command = 0;
    unsigned from = 0;
    unsigned to = 255;
};

// One address in both output forms: the document always joins the answered list, the text is
// printed only without --json.
struct Found {
    Json document;
    std::string text;
};

// The answer of one address, or nothing when it stayed silent or the line
// carried only what answered no request (counted in `noise`).
std::optional<Found> probe(Bus& bus, const Arguments& arguments, unsigned address,
                           unsigned& noise) {
    Json document{{"address", address}};
    std::string text = hexNumber(address) + "  ";
    try {
        Answer answer = runRequest(bus, arguments.kind, address, arguments.command);
        document[answerKey(arguments.kind)] = answer.value;
        if (!answer.signal.empty())
            document["signal"] = answer.signal;
        text += answer.text;
    } catch (const BaseRS485::ErrSignal& signal) {
        // A refusal or a wrong length is an answer; silence, and noise that
        // the line broke, are not.
        if (isSilence(signal))
            return std::nullopt;
        if (isBrokenReply(signal)) {
            ++noise;
            return std::nullopt;
        }
        document["signal"] = signal.what();
        text += describeSignal(signal.what());
    }
    return Found{document, text};
}

// "\nthe line carried 3 frames that answered no request: ...", or nothing.
std::string unansweredText(unsigned frames) {
    if (frames == 0)
        return "";
    return "\nthe line carried " + std::to_string(frames) +
           (frames == 1 ? " frame that answered" : " frames that answered") +
           " no request: a streaming device?";
}

// One run over the addresses: what answered, and how many frames the line
// carried that answered no request. A data reply is held until the run
// ends: one headed like frames that arrived unasked more than once, at any
// time of the run, is a stream's frame that came within the address's
// window. Once is not enough: a device's late reply, or a reply it sent
// twice, also arrives unasked, and says nothing against its answer.
class Scan {
public:
    Scan(const Arguments& arguments, const GlobalOptions& options)
        : arguments(arguments), options(options), bus(options), straysBefore(bus.strays()) {}

    // Asks each address in turn. A stop signal ends it with what was found
    // so far told and kept in the Interrupted it throws.
    void run() {
        try {
            probeEach();
        } catch (Interrupted& stop) {
            unsigned scanned = address - arguments.from;
            Json answered = printAnswers();
            if (!options.json)
                std::cout << counted(answered, scanned) << " before the interrupt, up to "
                          << (scanned == 0 ? "none" : hexNumber(address - 1))
                          << unansweredText(unanswered()) << std::endl;
            stop.partial = {
                {"answered", answered}, {"scanned", scanned}, {"unanswered_frames", unanswered()}};
            throw;
        }
        Json answered = printAnswers();
        printResult(options, document(answered),
                    counted(answered, total()) + unansweredText(unanswered()));
    }

private:
    struct Held {
        Found found;
        unsigned address;
        // The header of the data reply that answered, which a stream's
        // frame can be; empty for a signal.
        std::vector<unsigned char> replyHeader;
    };

    void probeEach() {
        ProgressLine progress;
        for (address = arguments.from; address <= arguments.to; ++address) {
            throwIfStopRequested();
            progress.show("scanning " + hexNumber(address) + " (" +
                          std::to_string(address - arguments.from + 1) + " of " +
                          std::to_string(total()) + "), " + std::to_string(held.size()) +
                          " answered");
            auto found = probe(bus, arguments, address, noise);
            noteUnaskedHeaders();
            if (found)
                held.push_back({*found, address, bus.lastExchange().replyHeader});
        }
    }

    // The headers of the frames the last exchange discarded as not its reply.
    void noteUnaskedHeaders() {
        for (const std::vector<unsigned char>& stray : bus.lastExchange().strays)
            if (stray.size() >= 2)
                ++unaskedHeaders[{stray[0], stray[1]}];
    }

    // The header that came is compared, not the one asked for: a lenient
    // header takes a reply headed otherwise.
    bool fromTheStream(const Held& answer) const {
        if (answer.replyHeader.size() != 2)
            return false;
        auto seen = unaskedHeaders.find({answer.replyHeader[0], answer.replyHeader[1]});
        return seen != unaskedHeaders.end() && seen->second > 1;
    }

    // The answers that were the addresses' own, printed for people.
    Json printAnswers() const {
        Json answered = Json::array();
        for (const Held& answer : held) {
            if (fromTheStream(answer))
                continue;
            answered.push_back(answer.found.document);
            if (!options.json)
                std::cout << answer.found.text << std::endl;
        }
        return answered;
    }

    unsigned total() const { return arguments.to - arguments.from + 1; }

    static std::string counted(const Json& answered, unsigned scanned) {
        return std::to_string(answered.size()) + " of " + std::to_string(scanned) +
               " addresses answered";
    }

    // The frames that answered no request so far, a stream's frame that came
    // in an address's window included.
    unsigned unanswered() const {
        auto streamFrames = std::count_if(
            held.begin(), held.end(), [this](const Held& answer) { return fromTheStream(answer); });
        return noise + (bus.strays() - straysBefore) + static_cast<unsigned>(streamFrames);
    }

    Json document(const Json& answered) const {
        return {{"kind", kindName(arguments.kind)},
                {"command", arguments.command},
                {"from", arguments.from},
                {"to", arguments.to},
                {"answered", answered},
                {"unanswered_frames", unanswered()}};
    }

    const Arguments& arguments;
    const GlobalOptions& options;
    Bus bus;
    uint32_t straysBefore;
    std::vector<Held> held;
    // How often each header came on a frame that answered no request.
    std::map<std::pair<unsigned char, unsigned char>, unsigned> unaskedHeaders;
    unsigned address = 0;
    unsigned noise = 0;
};

// What silent addresses cost, at the least: each its reply window, then the
// next request's wait for as long a quiet line; for the help.
std::string silentCostText() {
    constexpr int silentMs = 2 * replyWindowMs;
    const Arguments whole;
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%.1f", (whole.to - whole.from + 1) * silentMs / 1000.0);
    return "Each silent address costs a little over " + std::to_string(silentMs) + " ms (the " +
           std::to_string(replyWindowMs) +
           " ms reply window,\n"
           "then the next request's wait for as long a quiet line), so the whole bus\n"
           "takes a little over " +
           seconds + " s.\n";
}
}  // namespace

void addScanCommand(CLI::App& app, const GlobalOptions& options) {
    auto arguments = std::make_shared<Arguments>();

    CLI::App* scan = app.add_subcommand("scan", "Find the addresses that answer");
    scan->add_option("-c,--command", arguments->command,
                     "Command id of the request sent to each address")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    scan->add_option("-k,--kind", arguments->kind,
                     "The request: byte, word, long, data (asks) or simple (a command)")
        ->type_name("KIND")
        ->transform(kindChoice(probeKinds))
        ->default_str("byte");
    scan->add_option("--from", arguments->from, "First address to ask")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    scan->add_option("--to", arguments->to, "Last address to ask")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    scan->footer(silentCostText() +
                 "A device that refuses the command (ACN) still answers; only a reply headed\n"
                 "by the request counts (see --lenient-header), and frames that answered no\n"
                 "request, such as a streaming device's, are counted in the summary; so is\n"
                 "a reply headed like frames that came unasked more than once. The answers\n"
                 "are listed"
                 " once the scan ends.\n"
                 "--kind simple sends a real command to every address: prefer an ask.\n\n"
                 "Examples:\n"
                 "  tarvex scan\n"
                 "  tarvex scan --from 1 --to 31 --command 0x10 --kind word");

    scan->callback([arguments, &options] {
        if (arguments->from > arguments->to)
            throw CLI::ValidationError("--from", "must not be above --to");
        Scan(*arguments, options).run();
    });
}
