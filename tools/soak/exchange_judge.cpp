// The fault classes and the designed outcome of each.
#include "exchange_judge.hpp"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "base_rs485.hpp"
#include "frame.hpp"
#include "hex_text.hpp"
#include "number_text.hpp"
#include "reply.hpp"

namespace {
// The key of a played fault, or "none".
std::string faultName(const nlohmann::json& record) {
    const nlohmann::json& fault = record["fault"];
    if (fault.is_null())
        return "none";
    std::string name = fault.begin().key();
    return record["randomFault"].get<bool>() ? "random " + name : "own " + name;
}

// The trace writes bytes as hexText does; none is an empty string.
std::vector<unsigned char> bytesOf(const std::string& hex) {
    if (hex.empty())
        return {};
    std::optional<std::vector<unsigned char>> bytes = parseHex(hex);
    if (!bytes)
        throw std::runtime_error("the trace's bytes \"" + hex + "\" are not hex text");
    return *bytes;
}

// An echo is refused when it holds more than askRaw takes, and is a line
// fault when its frame does not fit the 128 bytes a reply may use.
Expectation echoed(const SoakRequest& request, const nlohmann::json& record) {
    std::vector<unsigned char> data(request.payload.begin() + 2, request.payload.end());
    std::vector<unsigned char> wire = bytesOf(record["reply"].get<std::string>());
    size_t fill = 0;
    while (fill < wire.size() && wire[fill] == Slip::END)
        ++fill;
    if (wire.size() - fill > replyLimit)
        return {"signal EER", true};
    if (data.size() > BaseRS485::maxDataReplyLength)
        return {"signal EER", false};
    return {"bytes " + hexText(data), false};
}

Expectation designed(const SoakRequest& request, const nlohmann::json* record) {
    if (record == nullptr)
        return request.intact;
    const nlohmann::json& fault = (*record)["fault"];
    if (!fault.is_null()) {
        if (fault.contains("delayMs") || fault.contains("silent"))
            return {"signal DSC", true};
        if (fault.contains("noise") || fault.contains("badCheck") || fault.contains("overlong"))
            return {"signal EER", true};
    }
    // No fault, or one that leaves the reply intact: leading ENDs, pieces.
    return request.echo ? echoed(request, *record) : request.intact;
}
}  // namespace

void ExchangeJudge::judge(const SoakRequest& request, const nlohmann::json* record,
                          const OutcomeText& got, CounterSteps steps) {
    ++exchanges;
    Expectation expected = designed(request, record);
    std::string fault = record == nullptr ? "refused before the wire" : faultName(*record);
    bool wireRight = record == nullptr || (*record)["payload"] == hexText(request.payload);
    bool countersRight = steps.transactions == (record == nullptr ? 0u : 1u) &&
                         steps.errors == (expected.lineFault ? 1u : 0u);
    bool right = wireRight && countersRight && got == expected.outcome;
    ++byRequest[request.name];
    // A device that answers after the window gets DSC, like a lost reply;
    // counted apart so the totals show whether it happened at all.
    if (!right && wireRight && record != nullptr && got == "signal DSC" && steps.errors == 1 &&
        steps.transactions == 1) {
        ++late;
        ++byFault[fault + ": late, DSC"];
        return;
    }
    if (right) {
        ++byFault[fault + (record == nullptr    ? ""
                           : expected.lineFault ? ": " + got
                                                : ": reply delivered")];
        return;
    }
    ++byFault[fault + ": wrong"];
    if (++failures <= 20)
        std::cerr << "exchange " << exchanges << " (" << request.name << "): expected \""
                  << expected.outcome << "\", got \"" << got << "\", counters +"
                  << steps.transactions << " +" << steps.errors
                  << (wireRight ? "" : ", wrong request bytes")
                  << (record == nullptr ? "" : ", trace " + record->dump()) << '\n';
}

void ExchangeJudge::printTotals(std::ostream& out) const {
    out << "exchanges: " << exchanges << "\nas designed: " << exchanges - failures - late
        << "\nlate replies (DSC): " << late << "\nwrong: " << failures << "\n\nby fault:\n";
    for (const auto& [name, count] : byFault)
        out << "  " << name << ": " << count << '\n';
    out << "\nby request:\n";
    for (const auto& [name, count] : byRequest)
        out << "  " << name << ": " << count << '\n';
}
