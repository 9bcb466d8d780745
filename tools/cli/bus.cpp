// The device object of one command run, with the --trace echo of each
// exchange and the explanation of a refused reply.
#include "bus.hpp"

#include <iostream>

#include "output.hpp"
#include "progress_line.hpp"
#include "refused_reply.hpp"
#include "signal_text.hpp"

namespace Expected {
std::string dataBytes(int count) {
    return std::to_string(count) + (count == 1 ? " data byte" : " data bytes");
}
const std::string someData =
    "0 to " + std::to_string(BaseRS485::maxDataReplyLength) + " data bytes";
std::string sendSignal() {
    return sendAnswerNames();
}
}  // namespace Expected

Bus::Bus(const GlobalOptions& options) : trace(options.trace), traceWire(options.traceWire) {
    OpenOptions open;
    open.localEcho = options.localEcho;
    open.replyHeader = options.lenientHeader ? ReplyHeader::lenient : ReplyHeader::strict;
    if (traceWire)
        open.replyObserver = [this](const unsigned char* bytes, size_t length) {
            replyOnTheWire.insert(replyOnTheWire.end(), bytes, bytes + length);
        };
    device = openRS485(options.port, options.speed, open);
}

namespace {
// The request as it went on the line: check byte, escapes and END.
std::string requestOnTheWire(const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> frame(maxFrameLength(payload.size()));
    frame.resize(encodeFrame(payload.data(), payload.size(), frame.data()));
    return spacedHex(frame);
}
}  // namespace

void Bus::traceLastExchange() const {
    // A request refused before it reached the line leaves no line to show.
    if (!trace || device->logstr.empty())
        return;
    std::string line = device->logstr;
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (traceWire)
        line += "   (wire -> " + requestOnTheWire(device->lastExchange.request) + " <- " +
                (replyOnTheWire.empty() ? "nothing" : spacedHex(replyOnTheWire)) + ")";
    clearProgressLine();
    std::cerr << line << std::endl;
}

std::string Bus::lastReplySignal() const {
    const ExchangeRecord& exchange = device->lastExchange;
    bool signalled = exchange.outcome == ExchangeRecord::Outcome::signal ||
                     exchange.outcome == ExchangeRecord::Outcome::lineFault;
    return signalled ? Signal::abbrev(exchange.code) : "";
}

void Bus::refuse(const BaseRS485::ErrSignal& signal, const std::string& expected) const {
    const ExchangeRecord& exchange = device->lastExchange;
    std::optional<std::vector<unsigned char>> data;
    if (exchange.outcome == ExchangeRecord::Outcome::data)
        data = exchange.reply;
    throw RefusedReply(signal, expected, data);
}
