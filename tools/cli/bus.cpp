// The device object of one command run, with the --trace echo of each exchange.
#include "bus.hpp"

#include <iostream>

Bus::Bus(const GlobalOptions& options)
    : device(RS485ImplFactory(options.port, options.speed).create()), trace(options.trace) {}

void Bus::traceLastExchange() const {
    // A request refused before it reached the line leaves no line to show.
    if (trace && !device->logstr.empty())
        std::cerr << device->logstr << '\n';
}
