// Opening a port without becoming its controlling terminal and without
// waiting for carrier.
#include "port_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base_rs485.hpp"

PortDescriptor::PortDescriptor(const std::string& path)
    : descriptor(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (descriptor < 0)
        throw BaseRS485::ErrFatal(std::strerror(errno));
}

PortDescriptor::~PortDescriptor() {
    close(descriptor);
}
