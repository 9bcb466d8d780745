// tarvex raw HEX...: one askRaw with a request the user writes byte by byte.
#include <memory>

#include "bus.hpp"
#include "hex_text.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "subcommands.hpp"

void addRawCommand(CLI::App& app, const GlobalOptions& options) {
    auto hex = std::make_shared<std::vector<std::string>>();

    CLI::App* raw = app.add_subcommand("raw", "Send an unframed request, print the reply data");
    raw->add_option("HEX", *hex,
                    "The request: address, command id and any further bytes (2 to " +
                        std::to_string(BaseRS485::maxRequestLength) + ")")
        ->required()
        ->check(hexBytes);
    raw->footer(
        "The check byte and the SLIP framing are added; the reply must be data\n"
        "(at most " +
        std::to_string(BaseRS485::maxDataReplyLength) +
        " bytes), which is printed as hex bytes. NOD is refused.\n\n"
        "Examples:\n"
        "  tarvex raw 05 13\n"
        "  tarvex raw 0513 --json\n"
        "  tarvex raw \"05 13\" --trace=wire");

    raw->callback([hex, &options] {
        std::vector<unsigned char> request = joinHex(*hex);
        // Refused before the port is opened: usage errors wherever they go.
        // Fewer than two bytes name no device and no command; askRaw would
        // send them all the same.
        if (request.size() < 2)
            throw CLI::ValidationError("HEX",
                                       "a request holds at least an address and a command id, "
                                       "2 bytes, not " +
                                           std::to_string(request.size()));
        if (request.size() > BaseRS485::maxRequestLength)
            throw CLI::ValidationError("HEX", "a request holds at most " +
                                                  std::to_string(BaseRS485::maxRequestLength) +
                                                  " bytes, not " + std::to_string(request.size()));
        Bus bus(options);
        auto reply =
            bus.exchange(Expected::someData, [&](BaseRS485& d) { return d.askRaw(request); });
        printResult(options, {{"request", hexText(request)}, {"reply", hexText(reply)}},
                    spacedHex(reply));
    });
}
