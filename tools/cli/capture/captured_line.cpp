// The fields of an exchange line: time, address, command, kind, arguments,
// the reply (value, data or signal name), latency and flags.
#include "captured_line.hpp"

#include <cstdio>
#include <ctime>
#include <vector>

#include "hex_text.hpp"
#include "output.hpp"
#include "signal_table.hpp"

namespace {
// Renders one paired exchange twice over, as a line of text with local time and as a JSON object
// with UTC time. Both forms take their flags, their clock text and the number behind an ask reply
// from the same helpers, so they agree on these. Stream frames leave early with fields of their
// own, since they have no request and no reply. Nothing is kept between calls; the code relies on
// the pairing having set kind, reply and the optional fields consistently.
std::string clockTime(uint64_t microseconds, bool utc) {
    time_t seconds = static_cast<time_t>(microseconds / 1000000);
    tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char text[64];
    size_t length =
        std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%06u%s",
                  static_cast<unsigned>(microseconds % 1000000), utc ? "Z" : "");
    return text;
}

// The value an ask byte, word or long returns for these data, low byte first.
std::optional<long> askedValue(const CapturedExchange& exchange) {
    const std::vector<unsigned char>& data = exchange.data;
    if (exchange.kind == "ask byte" || exchange.kind == "ask word")
        return data.size() == 1 ? data[0] : data[0] | data[1] << 8;
    if (exchange.kind == "ask long") {
        long value = data[0] | data[1] << 8 | data[2] << 16;
        // A 24-bit two's-complement number.
        return value < (1L << 23) ? value : value - (1L << 24);
    }
    return std::nullopt;
}

std::vector<std::string> flags(const CapturedExchange& exchange) {
    std::vector<std::string> out;
    if (exchange.late)
        out.push_back("late");
    if (exchange.ambiguous)
        out.push_back("ambiguous");
    if (exchange.stray)
        out.push_back("stray");
    if (exchange.collision)
        out.push_back("collision");
    if (exchange.damaged)
        out.push_back("damaged");
    return out;
}

// "  [late, damaged]", or nothing.
std::string flagText(const CapturedExchange& exchange) {
    std::vector<std::string> marks = flags(exchange);
    std::string text;
    for (size_t i = 0; i < marks.size(); ++i)
        text += (i == 0 ? "  [" : ", ") + marks[i] + (i + 1 == marks.size() ? "]" : "");
    return text;
}

std::string replyText(const CapturedExchange& exchange) {
    switch (exchange.reply) {
    case CapturedExchange::Reply::None:
        return "no reply";
    case CapturedExchange::Reply::Signal:
        // A code other than EER that gets EER's abbreviation is printed as a number, or it would
        // read as a real EER.
        return Signal::abbrev(exchange.signal) == Signal::abbrev(SignalCode::EER) &&
                       exchange.signal != SignalCode::EER
                   ? "signal " + hexNumber(static_cast<unsigned long>(exchange.signal))
                   : Signal::abbrev(exchange.signal);
    case CapturedExchange::Reply::Damaged:
        return "damaged (" + exchange.damage + ")";
    case CapturedExchange::Reply::Data:
        break;
    }
    std::string text = spacedHex(exchange.data);
    if (auto value = askedValue(exchange))
        text += " = " + std::to_string(*value);
    return text;
}

nlohmann::json replyJson(const CapturedExchange& exchange) {
    switch (exchange.reply) {
    case CapturedExchange::Reply::None:
        return nullptr;
    case CapturedExchange::Reply::Signal:
        // The numeric code goes along because different codes can share an abbreviation.
        return {{"signal", Signal::abbrev(exchange.signal)}, {"code", exchange.signal}};
    case CapturedExchange::Reply::Damaged:
        return {{"damaged", exchange.damage}};
    case CapturedExchange::Reply::Data:
        break;
    }
    nlohmann::json out{{"data", hexText(exchange.data)}};
    // Added for the ask byte, word and long kinds only; other data has no "value" key.
    if (auto value = askedValue(exchange))
        out["value"] = *value;
    return out;
}
}  // namespace

std::string capturedText(const CapturedExchange& exchange) {
    std::string text = clockTime(exchange.timeUs, false) + " ";
    if (exchange.kind == "stream") {
        text += "stream tag " + std::to_string(exchange.tag) + " seq " +
                std::to_string(exchange.sequence) + ":";
        if (!exchange.data.empty())
            text += " " + spacedHex(exchange.data);
        return text + flagText(exchange);
    }
    // The command is read unchecked: the pairing sets address and command together.
    if (exchange.address)
        text += std::to_string(*exchange.address) + " " + hexNumber(*exchange.command) + " ";
    text += exchange.kind;
    if (exchange.kind == "damaged") {
        text += " (" + exchange.damage + ")";
        // A damaged frame on its own is complete here; going on would print the damage a second
        // time through replyText.
        if (!exchange.isRequest)
            return text + flagText(exchange);
    }
    if (!exchange.arguments.empty())
        text += " " + spacedHex(exchange.arguments);
    // An arrow joins a request to its answer, a colon a lone frame to its content, as in "signal:
    // " and the signal's name.
    text += exchange.isRequest ? " -> " : ": ";
    text += replyText(exchange);
    if (exchange.latencyUs) {
        char latency[32];
        std::snprintf(latency, sizeof latency, " (%.3f ms)",
                      static_cast<double>(*exchange.latencyUs) / 1000);
        text += latency;
    }
    return text + flagText(exchange);
}

nlohmann::json capturedJson(const CapturedExchange& exchange) {
    nlohmann::json out{{"time", clockTime(exchange.timeUs, true)}, {"kind", exchange.kind}};
    if (exchange.kind == "stream") {
        out["tag"] = exchange.tag;
        out["sequence"] = exchange.sequence;
        out["data"] = hexText(exchange.data);
        out["flags"] = flags(exchange);
        return out;
    }
    // A damaged frame answered like a request: its damage beside the reply.
    if (exchange.kind == "damaged" && exchange.isRequest)
        out["damage"] = exchange.damage;
    // Outside stream frames these keys are present in every object, null when unknown, so a reader
    // need not test for them.
    out["address"] = exchange.address ? nlohmann::json(*exchange.address) : nullptr;
    out["command"] = exchange.command ? nlohmann::json(*exchange.command) : nullptr;
    out["arguments"] = hexText(exchange.arguments);
    out["reply"] = replyJson(exchange);
    out["latency_ms"] = exchange.latencyUs
                            ? nlohmann::json(static_cast<double>(*exchange.latencyUs) / 1000)
                            : nullptr;
    out["flags"] = flags(exchange);
    return out;
}
