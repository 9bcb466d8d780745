// The device object of one command run, with the --trace echo of each exchange.
#pragma once

#include <memory>

#include "exchange.hpp"
#include "global_options.hpp"

class Bus {
public:
    // Opens the port; throws what the library throws when it cannot.
    explicit Bus(const GlobalOptions& options);

    // Runs one request on the device and, with --trace, prints its log line
    // to stderr also when the request fails.
    template <typename Request>
    auto exchange(Request request) {
        device->logstr.clear();
        try {
            auto result = request(*device);
            traceLastExchange();
            return result;
        } catch (...) {
            traceLastExchange();
            throw;
        }
    }

    // The stream reader sends nothing, so it needs no trace.
    BaseRS485& streamDevice() { return *device; }

private:
    void traceLastExchange() const;

    std::unique_ptr<BaseRS485> device;
    bool trace;
};
