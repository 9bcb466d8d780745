// tarvex send ADDR [CMD] [--byte N | --word N | --data HEX...]: one of the
// four send requests, chosen by the argument given.
#include <memory>
#include <optional>

#include "bus.hpp"
#include "hex_text.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "request_answers.hpp"
#include "subcommands.hpp"

namespace {
// Empty `byte` and `word` mean not given, so an argument of 0 is still sent. `hasData` is needed
// because a given --data "" joins to no bytes, just as an absent --data does.
struct Arguments {
    unsigned address = 0;
    std::optional<int> command;
    std::optional<int> byte;
    std::optional<int> word;
    std::vector<std::string> data;
    bool hasData = false;
};

// Runs the one request the arguments select and returns its send result. What is sent is added to
// `document` before the exchange. Unless hasData is set, `command` must hold a value; the callback
// of addSendCommand checks this first.
int send(Bus& bus, const Arguments& arguments, const std::vector<unsigned char>& data,
         Json& document) {
    unsigned address = arguments.address;
    auto run = [&](auto request) { return bus.exchange(Expected::sendSignal(), request); };
    // Tested before the command is read: --data excludes CMD, so `command` is empty on this path.
    if (arguments.hasData) {
        document["data"] = hexText(data);
        return run([&](BaseRS485& d) {
            return d.sendData(address, SData(static_cast<int>(data.size())), data);
        });
    }
    int command = *arguments.command;
    document["command"] = command;
    if (arguments.byte) {
        document["byte"] = *arguments.byte;
        return run([&](BaseRS485& d) {
            // The cast keeps the 8 bits, though the number may turn negative: where char is
            // signed, 0xab becomes -85, while the JSON keeps 171.
            return d.sendByteCommand(address, SByte(command), static_cast<char>(*arguments.byte));
        });
    }
    if (arguments.word) {
        document["word"] = *arguments.word;
        return run([&](BaseRS485& d) {
            // As with the byte, only the bits matter: 65535 becomes -1 as a 16-bit short, and the
            // JSON still shows 65535.
            return d.sendWordCommand(address, SWord(command), static_cast<short>(*arguments.word));
        });
    }
    return run([&](BaseRS485& d) { return d.sendSimpleCommand(address, SComm(command)); });
}
}  // namespace

void addSendCommand(CLI::App& app, const GlobalOptions& options) {
    auto arguments = std::make_shared<Arguments>();

    CLI::App* sendCommand =
        app.add_subcommand("send", "Send a command, a command with an argument, or data");
    sendCommand->add_option("ADDR", arguments->address, "Device address, 0 to 255")
        ->required()
        ->type_name("")
        ->transform(numberIn(0, 255));
    // Not marked required, since --data goes without it; the callback demands it for the other
    // requests.
    CLI::Option* command =
        sendCommand->add_option("CMD", arguments->command, "Command id, 0 to 255 (not with --data)")
            ->type_name("")
            ->transform(numberIn(0, 255));
    CLI::Option* byte = sendCommand->add_option("--byte", arguments->byte, "A byte argument")
                            ->type_name("N")
                            ->transform(numberIn(0, 0xFF));
    CLI::Option* word =
        sendCommand->add_option("--word", arguments->word, "A word argument, sent low byte first")
            ->type_name("N")
            ->transform(numberIn(0, 0xFFFF));
    // At least one value must follow, so sending no bytes takes an explicit "". The `each` hook
    // runs per value, the empty one included, and so records that the option was given.
    CLI::Option* data =
        sendCommand
            ->add_option("--data", arguments->data,
                         "Data bytes in hex, as for raw (at most " +
                             std::to_string(BaseRS485::maxSendDataLength) +
                             "; \"\" sends none); the request carries no command id")
            ->type_name("HEX...")
            ->expected(1, CLI::detail::expected_max_vector_size)
            ->check(hexBytes)
            ->each([arguments](const std::string&) { arguments->hasData = true; });
    // CLI11 applies an exclusion in both directions, so these pairs leave at most one of --byte,
    // --word and --data, and let CMD go with the first two only.
    byte->excludes(word)->excludes(data);
    word->excludes(data);
    data->excludes(command);
    sendCommand->footer(
        "Prints DONE when the device took the command (ACK or ACY), BUSY when it\n"
        "cannot execute it now (ACW).\n\n"
        "Examples:\n"
        "  tarvex send 5 0x20                 # sendSimpleCommand\n"
        "  tarvex send 5 0x21 --byte 0xab     # sendByteCommand\n"
        "  tarvex send 5 0x21 --word 258      # sendWordCommand: bytes 02 01\n"
        "  tarvex send 5 --data 01 02 03      # sendData: 05 03 01 02 03\n"
        "  tarvex send 5 --data \"\"            # sendData of no bytes: 05 00");

    sendCommand->callback([arguments, &options] {
        if (!arguments->hasData && !arguments->command)
            throw CLI::RequiredError("CMD");
        // The values are joined before counting, so the limit applies to all bytes together,
        // however they are split into words. Without --data the result is empty and passes the
        // check.
        std::vector<unsigned char> data = joinHex(arguments->data);
        // Refused before the port is opened: it is a usage error wherever it goes.
        if (data.size() > BaseRS485::maxSendDataLength)
            throw CLI::ValidationError("--data", "sendData carries at most " +
                                                     std::to_string(BaseRS485::maxSendDataLength) +
                                                     " bytes, not " + std::to_string(data.size()));
        // The address goes in first, send adds the request's own fields, and the result follows
        // once the exchange has returned. BUSY is printed as a result like DONE and raises no
        // error here.
        Json document{{"address", arguments->address}};
        Bus bus(options);
        std::string result = sendResultName(send(bus, *arguments, data, document));
        document["result"] = result;
        printResult(options, document, result);
    });
}
