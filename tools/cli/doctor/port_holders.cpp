// Which other processes hold a port open, found through /proc/*/fd.
#include "port_holders.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
// Compares link targets with the device as paths, without resolving either, so the device must be
// given in its resolved form. `readable` tells a directory that could not be opened from one that
// holds no match.
bool holds(const fs::path& fdDirectory, const fs::path& device, bool& readable) {
    std::error_code error;
    fs::directory_iterator entries(fdDirectory, error);
    readable = !error;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code linkError;
        if (fs::read_symlink(entries->path(), linkError) == device)
            return true;
    }
    return false;
}
}  // namespace

PortHolders findPortHolders(const std::string& devicePath) {
    PortHolders holders;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (fs::directory_iterator process("/proc", error);
         !error && process != fs::directory_iterator(); process.increment(error)) {
        std::string pid = process->path().filename().string();
        // Only directories named by digits alone are processes. Doctor itself is passed over,
        // since it is not another holder.
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        bool readable = false;
        if (holds(process->path() / "fd", devicePath, readable)) {
            std::string command;
            std::getline(std::ifstream(process->path() / "comm"), command);
            holders.found.push_back({std::stoi(pid), command});
        } else if (std::error_code gone; !readable && fs::exists(process->path(), gone)) {
            // Counted only if the process still exists: one that ended during the scan also has an
            // unreadable directory, but holds nothing any more.
            ++holders.uninspected;
        }
    }
    return holders;
}
