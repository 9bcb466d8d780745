// Reads VmRSS from /proc/self/status and counts /proc/self/fd.
#include "process_usage.hpp"

#include <dirent.h>

#include <fstream>
#include <string>

namespace {
// Measures the running process through Linux's /proc, giving 0 for a figure whose source cannot be
// opened; the soak compares two such snapshots.
size_t readResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            size_t kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line so the next read starts at a key.
        status.ignore(256, '\n');
    }
    return 0;
}

// With three descriptors open, the listing has six entries.
size_t countOpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr)
        return 0;
    size_t count = 0;
    while (readdir(directory) != nullptr)
        ++count;
    closedir(directory);
    // ".", ".." and the descriptor of the listing itself.
    return count - 3;
}
}  // namespace

ProcessUsage ProcessUsage::now() {
    return {readResidentKiB(), countOpenDescriptors()};
}
