// A port opened only to ask its driver and listen to its line, beside the
// library's own descriptor: its line settings are left as they are.
#pragma once

#include <string>

class PortDescriptor {
public:
    // Throws BaseRS485::ErrFatal with the system's message when it cannot open.
    explicit PortDescriptor(const std::string& path);
    ~PortDescriptor();
    PortDescriptor(const PortDescriptor&) = delete;
    PortDescriptor& operator=(const PortDescriptor&) = delete;

    int fd() const { return descriptor; }

private:
    int descriptor;
};
