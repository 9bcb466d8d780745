// The request kinds a user can name on the command line, run on a bus, with
// their answers in text and JSON form. Shared by ask, scan and doctor.
#include "request_answers.hpp"

#include "hex_text.hpp"
#include "output.hpp"
#include "signal_table.hpp"
#include "signal_text.hpp"

const std::map<std::string, RequestKind> askKinds{{"byte", RequestKind::Byte},
                                                  {"word", RequestKind::Word},
                                                  {"long", RequestKind::Long},
                                                  {"data", RequestKind::Data}};

namespace {
std::map<std::string, RequestKind> withSimpleCommand(std::map<std::string, RequestKind> kinds) {
    kinds.emplace("simple", RequestKind::Simple);
    return kinds;
}
}  // namespace

const std::map<std::string, RequestKind> probeKinds = withSimpleCommand(askKinds);

std::string kindName(RequestKind kind) {
    for (const auto& [name, named] : probeKinds)
        if (named == kind)
            return name;
    return "?";
}

std::string operationName(RequestKind kind) {
    switch (kind) {
    case RequestKind::Byte:
        return "askByte";
    case RequestKind::Word:
        return "askWord";
    case RequestKind::Long:
        return "askLong";
    case RequestKind::Data:
        return "askData";
    case RequestKind::Simple:
        return "sendSimpleCommand";
    }
    return "?";
}

std::string answerKey(RequestKind kind) {
    return kind == RequestKind::Data ? "data" : "value";
}

std::string sendResultName(int result) {
    return result == BaseRS485::BUSY ? "BUSY" : "DONE";
}

namespace {
// Hex digits of each value kind; askLong's value is shown as its 24 bits.
Answer number(int value, int hexDigits, unsigned long mask) {
    return {value,
            std::to_string(value) + " (" +
                hexNumber(static_cast<unsigned long>(value) & mask, hexDigits) + ")",
            ""};
}
}  // namespace

Answer runRequest(Bus& bus, RequestKind kind, unsigned address, int command) {
    switch (kind) {
    case RequestKind::Byte:
        return number(
            bus.exchange(Expected::dataBytes(1),
                         [&](BaseRS485& d) { return d.askByte(address, AByte(command)); }),
            2, 0xFF);
    case RequestKind::Word:
        return number(
            bus.exchange(Expected::dataBytes(2),
                         [&](BaseRS485& d) { return d.askWord(address, AWord(command)); }),
            4, 0xFFFF);
    case RequestKind::Long:
        return number(
            bus.exchange(Expected::dataBytes(3),
                         [&](BaseRS485& d) { return d.askLong(address, ALong(command)); }),
            6, 0xFFFFFF);
    case RequestKind::Data: {
        auto data = bus.exchange(Expected::someData,
                                 [&](BaseRS485& d) { return d.askData(address, AData(command)); });
        // An empty data reply (what an echoing adapter gives) and NOD both
        // come back empty; the text tells them apart.
        if (data.empty() && bus.lastReplySignal() == Signal::abbrev(SignalCode::NOD))
            return {"", "(no data: " + describeSignal(bus.lastReplySignal()) + ")",
                    bus.lastReplySignal()};
        return {hexText(data), spacedHex(data), ""};
    }
    case RequestKind::Simple: {
        auto name = sendResultName(bus.exchange(Expected::sendSignal(), [&](BaseRS485& d) {
            return d.sendSimpleCommand(address, SComm(command));
        }));
        return {name, name, ""};
    }
    }
    throw std::logic_error("unknown request kind");
}
