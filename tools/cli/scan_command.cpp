// tarvex scan: which addresses answer one request. Anything but silence
// (DSC) counts as an answer, a refusal such as ACN included.
#include <iostream>
#include <memory>

#include "numbers.hpp"
#include "output.hpp"
#include "progress_line.hpp"
#include "requests.hpp"
#include "signal_text.hpp"
#include "stop_request.hpp"
#include "subcommands.hpp"

namespace {
struct Arguments {
    RequestKind kind = RequestKind::Byte;
    int command = 0;
    unsigned from = 0;
    unsigned to = 255;
};

struct Found {
    Json document;
    std::string text;
};

// The answer of one address, or nothing when it stayed silent.
std::optional<Found> probe(Bus& bus, const Arguments& arguments, unsigned address) {
    Json document{{"address", address}};
    std::string text = hexNumber(address) + "  ";
    try {
        Answer answer = runRequest(bus, arguments.kind, address, arguments.command);
        document[answerKey(arguments.kind)] = answer.value;
        if (!answer.signal.empty())
            document["signal"] = answer.signal;
        text += answer.text;
    } catch (const BaseRS485::ErrSignal& signal) {
        // Anything but silence is an answer, a refusal or a wrong length too.
        if (isSilence(signal))
            return std::nullopt;
        document["signal"] = signal.what();
        text += describeSignal(signal.what());
    }
    return Found{document, text};
}
}  // namespace

void addScanCommand(CLI::App& app, const GlobalOptions& options) {
    auto arguments = std::make_shared<Arguments>();

    CLI::App* scan = app.add_subcommand("scan", "Find the addresses that answer");
    scan->add_option("-c,--command", arguments->command, "Command id to send, 0 to 255")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    scan->add_option("-k,--kind", arguments->kind, "byte, word, long, data or simple")
        ->type_name("KIND")
        ->transform(kindChoice(probeKinds))
        ->default_str("byte");
    scan->add_option("--from", arguments->from, "First address")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    scan->add_option("--to", arguments->to, "Last address")
        ->transform(numberIn(0, 255))
        ->capture_default_str();
    scan->footer(
        "Each silent address costs the 10 ms reply window, so the whole bus takes\n"
        "about 2.6 s. A device that refuses the command (ACN) still answers.\n"
        "--kind simple sends a real command to every address: prefer an ask.\n\n"
        "Examples:\n"
        "  tarvex scan\n"
        "  tarvex scan --from 1 --to 31 --command 0x10 --kind word");

    scan->callback([arguments, &options] {
        if (arguments->from > arguments->to)
            throw CLI::ValidationError("--from", "must not be above --to");
        Bus bus(options);
        Json answered = Json::array();
        unsigned total = arguments->to - arguments->from + 1;
        unsigned address = arguments->from;
        auto counted = [&](unsigned scanned) {
            return std::to_string(answered.size()) + " of " + std::to_string(scanned) +
                   " addresses answered";
        };
        try {
            ProgressLine progress;
            for (; address <= arguments->to; ++address) {
                throwIfStopRequested();
                progress.show("scanning " + hexNumber(address) + " (" +
                              std::to_string(address - arguments->from + 1) + " of " +
                              std::to_string(total) + "), " + std::to_string(answered.size()) +
                              " answered");
                if (auto found = probe(bus, *arguments, address)) {
                    progress.clear();
                    answered.push_back(found->document);
                    // Printed as found, so an interrupt loses nothing.
                    if (!options.json)
                        std::cout << found->text << std::endl;
                }
            }
        } catch (Interrupted& stop) {
            unsigned scanned = address - arguments->from;
            if (!options.json)
                std::cout << counted(scanned) << " before the interrupt, up to "
                          << (scanned == 0 ? "none" : hexNumber(address - 1)) << std::endl;
            stop.partial = {{"answered", answered}, {"scanned", scanned}};
            throw;
        }
        Json document{{"kind", kindName(arguments->kind)},
                      {"command", arguments->command},
                      {"from", arguments->from},
                      {"to", arguments->to},
                      {"answered", answered}};
        printResult(options, document, counted(total));
    });
}
