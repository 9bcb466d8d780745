// The port's exclusive lock and the search of /proc for its holder.
#include "port_lock.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base_rs485.hpp"
#include "failed_call.hpp"

namespace fs = std::filesystem;

namespace {
enum class Holds { Yes, No, Unknown };

// Whether a lock entry, as /proc/locks and the "lock:" lines of fdinfo
// show it, is a flock held on `file`, which is named by its file system's
// device, in hex, and its inode: "1: FLOCK  ADVISORY  WRITE 4242 00:05:87
// 0 EOF". Gives the pid the entry names.
bool flockOn(const std::string& entry, const std::string& file, long& pid) {
    std::istringstream fields(entry);
    std::string number, kind, mode, access, named, where;
    fields >> number >> kind;
    if (kind == "->")  // a waiter, not the holder
        return false;
    fields >> mode >> access >> named >> where;
    pid = std::strtol(named.c_str(), nullptr, 10);
    return kind == "FLOCK" && where == file;
}

// The process that took the flock on `file`, or 0 when none is shown. It
// may since have closed its descriptor while a copy (one a child inherited
// or was passed) keeps the lock.
long lockTaker(const std::string& file) {
    std::ifstream locks("/proc/locks");
    std::string line;
    long pid = 0;
    while (std::getline(locks, line))
        if (flockOn(line, file, pid))
            return pid;
    return 0;
}

// Whether one of the process's descriptors holds the flock on `file`: the
// fdinfo of a descriptor lists the locks of its open file description.
Holds holdsLock(const fs::path& process, const std::string& file) {
    std::error_code error;
    fs::directory_iterator descriptors(process / "fdinfo", error);
    // A process that has ended holds nothing; another user's cannot be read.
    if (error)
        return error == std::errc::no_such_file_or_directory ? Holds::No : Holds::Unknown;
    for (; !error && descriptors != fs::directory_iterator(); descriptors.increment(error)) {
        std::ifstream info(descriptors->path());
        std::string line;
        long pid = 0;
        while (std::getline(info, line))
            if (line.rfind("lock:", 0) == 0 && flockOn(line.substr(5), file, pid))
                return Holds::Yes;
    }
    return Holds::No;
}

// `fd`'s file as /proc/locks names it: its file system's device, in hex,
// and its inode; "" when it cannot be told.
std::string lockName(int fd) {
    struct stat status {};
    if (fstat(fd, &status) < 0)
        return "";
    char name[64];
    std::snprintf(name, sizeof name, "%02x:%02x:%lu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long>(status.st_ino));
    return name;
}

// A process holding the lock other than the one that took it: a child, or
// a program that was handed the descriptor. 0 when none is found.
long otherHolder(const std::string& file) {
    std::error_code error;
    for (fs::directory_iterator process("/proc", error);
         !error && process != fs::directory_iterator(); process.increment(error)) {
        std::string pid = process->path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos &&
            holdsLock(process->path(), file) == Holds::Yes)
            return std::strtol(pid.c_str(), nullptr, 10);
    }
    return 0;
}

// A child forked a moment ago holds the lock until the fork handler has
// closed its copy of the descriptor, which happens once it is scheduled.
constexpr auto forkedCopyGrace = std::chrono::seconds(1);
constexpr auto retryPause = std::chrono::milliseconds(2);

[[noreturn]] void refuse(long holder) {
    // A retry loop that makes the new object before it drops the old one is
    // refused by itself: say so, and how to let the port go.
    if (holder == static_cast<long>(getpid()))
        throw BaseRS485::ErrFatal("Port is in use by process " + std::to_string(holder) +
                                  ", this one: let go of the object that holds it first (in "
                                  "Python, del bus)");
    if (holder > 0)
        throw BaseRS485::ErrFatal("Port is in use by process " + std::to_string(holder));
    throw BaseRS485::ErrFatal("Port is in use");
}
}  // namespace

void lockPort(int fd) {
    auto giveUp = std::chrono::steady_clock::now() + forkedCopyGrace;
    bool lockVanished = false;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK)
            failCall();
        std::string file = lockName(fd);
        long taker = file.empty() ? 0 : lockTaker(file);
        if (taker <= 0) {
            // The lock may have gone between the two looks (a forked child
            // closing its copy): one more try tells.
            if (lockVanished)
                refuse(0);
            lockVanished = true;
            continue;
        }
        lockVanished = false;
        // One that cannot be looked into (another user's) is taken at its word.
        if (holdsLock("/proc/" + std::to_string(taker), file) != Holds::No)
            refuse(taker);
        if (std::chrono::steady_clock::now() >= giveUp)
            refuse(otherHolder(file));
        std::this_thread::sleep_for(retryPause);
    }
}
