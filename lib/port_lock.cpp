// The port's exclusive lock and the search of /proc/locks for its holder.
#include "port_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base_rs485.hpp"
#include "failed_call.hpp"

namespace {
// The process that holds a flock on the file of `fd`, or 0 when none is
// shown. /proc/locks names the file by its file system's device, in hex,
// and its inode: "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF".
long flockHolder(int fd) {
    struct stat file {};
    if (fstat(fd, &file) < 0)
        return 0;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        fields >> number >> kind;
        if (kind == "->")  // a waiter, not the holder
            continue;
        fields >> mode >> access >> pid >> where;
        if (kind == "FLOCK" && where == wanted)
            return std::strtol(pid.c_str(), nullptr, 10);
    }
    return 0;
}
}  // namespace

void lockPort(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return;
    if (errno != EWOULDBLOCK)
        failCall();
    long holder = flockHolder(fd);
    if (holder > 0)
        throw BaseRS485::ErrFatal("Port is in use by process " + std::to_string(holder));
    throw BaseRS485::ErrFatal("Port is in use");
}
