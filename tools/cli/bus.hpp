// The device object of one command run, with the --trace echo of each
// exchange and the explanation of a refused reply.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exchange.hpp"
#include "global_options.hpp"
#include "stop_request.hpp"

class Bus {
public:
    // Opens the port; throws what the library throws when it cannot.
    explicit Bus(const GlobalOptions& options);
    // The --trace=wire observer holds this object's address.
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Runs one request on the device and, with --trace, prints its log line
    // to stderr also when the request fails. A refused reply comes out as a
    // RefusedReply that tells what the request expects (`expected`, such as
    // "2 data bytes") and what came; a wait cut short by a stop signal as
    // Interrupted.
    template <typename Request>
    auto exchange(const std::string& expected, Request request) {
        device->logstr.clear();
        device->lastExchange = ExchangeRecord();
        replyOnTheWire.clear();
        try {
            auto result = request(*device);
            traceLastExchange();
            return result;
        } catch (const BaseRS485::ErrSignal& signal) {
            traceLastExchange();
            refuse(signal, expected);
        } catch (...) {
            traceLastExchange();
            // The library reports a wait that a signal cut short as ErrFatal (EINTR).
            throwIfStopRequested();
            throw;
        }
    }

    // The abbreviation of the signal that answered the last exchange, or
    // empty: askData takes NOD for no data, and says so only here.
    std::string lastReplySignal() const;

    // Replies the exchanges discarded as other requests' (strict header).
    uint32_t strays() const { return device->strayCount; }

    // What the last exchange sent and received.
    const ExchangeRecord& lastExchange() const { return device->lastExchange; }

    // The stream reader sends nothing, so it needs no trace.
    BaseRS485& streamDevice() { return *device; }

private:
    void traceLastExchange() const;
    [[noreturn]] void refuse(const BaseRS485::ErrSignal& signal, const std::string& expected) const;

    std::unique_ptr<BaseRS485> device;
    bool trace;
    bool traceWire;
    // With --trace=wire, the bytes of the reply as they came.
    std::vector<unsigned char> replyOnTheWire;
};

// What the request kinds accept, for Bus::exchange.
namespace Expected {
std::string dataBytes(int count);
extern const std::string someData;  // askData, askRaw
// A function, not a constant: it reads the signal table, which is built
// during static initialisation too.
std::string sendSignal();
}  // namespace Expected
