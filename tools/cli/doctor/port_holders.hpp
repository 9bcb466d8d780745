// Which other processes hold a port open, found through /proc/*/fd.
#pragma once

#include <string>
#include <vector>

struct PortHolder {
    int pid;
    std::string command;
};

struct PortHolders {
    std::vector<PortHolder> found;
    int uninspected = 0;  // processes whose descriptors we may not read
};

// `devicePath` is the port's resolved path; this process is left out.
PortHolders findPortHolders(const std::string& devicePath);
