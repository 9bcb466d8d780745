// tarvex ask KIND ADDR CMD: one askByte, askWord, askLong or askData.
#include <memory>

#include "kind_choice.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "request_answers.hpp"
#include "subcommands.hpp"

// Registers the ask subcommand: parsing fills a shared argument record, and the callback then
// opens the bus, runs one request of the chosen kind and prints the answer as text or JSON. The
// callback keeps a reference to the options, so they must outlive the parsing of the command line.
void addAskCommand(CLI::App& app, const GlobalOptions& options) {
    struct Arguments {
        RequestKind kind = RequestKind::Byte;
        unsigned address = 0;
        int command = 0;
    };
    // The options write into this object during parsing, after this function has returned; the
    // callback's copy of the pointer keeps it alive until then.
    auto arguments = std::make_shared<Arguments>();

    CLI::App* ask = app.add_subcommand("ask", "Ask a device for a byte, word, long or data");
    ask->add_option("KIND", arguments->kind, "byte, word, long (signed 24-bit) or data")
        ->required()
        ->type_name("")
        ->transform(kindChoice(askKinds));
    ask->add_option("ADDR", arguments->address, "Device address, 0 to 255")
        ->required()
        ->type_name("")
        ->transform(numberIn(0, 255));
    ask->add_option("CMD", arguments->command, "Command id, 0 to 255")
        ->required()
        ->type_name("")
        ->transform(numberIn(0, 255));
    ask->footer(
        "Prints the value in decimal and hex; data as hex bytes. A reply of\n"
        "another length than the kind asks for is refused (exit 3), with the bytes.\n\n"
        "Examples:\n"
        "  tarvex ask byte 5 0x11\n"
        "  tarvex ask word 5 16\n"
        "  tarvex ask long 5 0x12 --json\n"
        "  tarvex ask data 0x05 0x13");

    // The port is opened only here, so a command line with a wrong argument fails before touching
    // it.
    ask->callback([arguments, &options] {
        Bus bus(options);
        Answer answer = runRequest(bus, arguments->kind, arguments->address, arguments->command);
        Json document{{"kind", kindName(arguments->kind)},
                      {"address", arguments->address},
                      {"command", arguments->command},
                      {answerKey(arguments->kind), answer.value}};
        // Readers of the JSON can test for the key itself, as it is never present with an empty
        // text.
        if (!answer.signal.empty())
            document["signal"] = answer.signal;
        printResult(options, document, answer.text);
    });
}
