// Opening the pseudo-terminal pair raw and non-blocking on the master side.
#include "pseudo_terminal.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

PseudoTerminal::PseudoTerminal() {
    masterFd = posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0)
        fail("cannot open a pseudo-terminal");
    try {
        if (grantpt(masterFd) < 0 || unlockpt(masterFd) < 0)
            fail("cannot unlock the pseudo-terminal");
        const char* name = ptsname(masterFd);
        if (name == nullptr)
            fail("cannot name the pseudo-terminal");
        path = name;
        slaveFd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (slaveFd < 0)
            fail("cannot open " + path);
        // Raw on the slave, so no echo or line editing touches the bytes
        // before a client sets its own mode.
        termios raw{};
        if (tcgetattr(slaveFd, &raw) < 0)
            fail("cannot read the settings of " + path);
        cfmakeraw(&raw);
        if (tcsetattr(slaveFd, TCSANOW, &raw) < 0)
            fail("cannot make " + path + " raw");
        // Never block on a client that stopped reading: every write waits in
        // poll with a limit instead.
        if (fcntl(masterFd, F_SETFL, O_NONBLOCK) < 0)
            fail("cannot make the pseudo-terminal non-blocking");
    } catch (...) {
        if (slaveFd >= 0)
            close(slaveFd);
        close(masterFd);
        throw;
    }
}

void PseudoTerminal::shareWithGroup(const std::string& group) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    int status = getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr)
        throw std::runtime_error("no group " + group +
                                 (status != 0 ? std::string(": ") + std::strerror(status) : ""));
    // Only the owner's and the group's bits: no other user may talk to the device.
    if (fchown(slaveFd, static_cast<uid_t>(-1), found->gr_gid) < 0 || fchmod(slaveFd, 0660) < 0)
        fail("cannot give " + path + " to the group " + group +
             " (root may, or a member of the group)");
}

PseudoTerminal::~PseudoTerminal() {
    close(slaveFd);
    close(masterFd);
}

SlaveLink::SlaveLink(const std::string& target, const std::string& linkPath) : linkPath(linkPath) {
    if (symlink(target.c_str(), linkPath.c_str()) == 0)
        return;
    if (errno != EEXIST)
        fail("cannot make the link " + linkPath);
    // A simulator that was killed leaves its link behind; its terminal went
    // with it, so a link that leads nowhere is stale and may go. Anything
    // else at the path is someone's and stays.
    std::vector<char> buffer(4096);
    const ssize_t length = readlink(linkPath.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0)
        throw std::runtime_error("cannot make the link " + linkPath +
                                 ": it exists and is not a symbolic link");
    const std::string old(buffer.data(), static_cast<size_t>(length));
    struct stat status {};
    if (stat(linkPath.c_str(), &status) == 0)
        throw std::runtime_error(
            "cannot make the link " + linkPath + ": it points at " + old +
            (S_ISCHR(status.st_mode) ? ", a live terminal or device" : ", which exists") +
            " (another simulator's?); stop its owner or give another path");
    // Made beside it and renamed over it, so the path never goes missing.
    const std::string fresh = linkPath + ".new-" + std::to_string(getpid());
    if (symlink(target.c_str(), fresh.c_str()) < 0)
        fail("cannot make the link " + fresh);
    if (rename(fresh.c_str(), linkPath.c_str()) < 0) {
        const int error = errno;
        unlink(fresh.c_str());
        errno = error;
        fail("cannot replace the link " + linkPath);
    }
    replacedTarget = old;
}

SlaveLink::~SlaveLink() {
    unlink(linkPath.c_str());
}
