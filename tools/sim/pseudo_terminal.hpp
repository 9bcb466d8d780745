// The pseudo-terminal the virtual device answers on: the master side it
// reads and writes, the slave side kept open so the line survives clients
// that close and reopen it, and an optional symbolic link to the slave.
#pragma once

#include <string>

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    int master() const { return masterFd; }
    const std::string& slavePath() const { return path; }
    // The slave's group becomes `group`, with read and write for it.
    void shareWithGroup(const std::string& group);

private:
    int masterFd = -1;
    int slaveFd = -1;
    std::string path;
};

// A symbolic link to the slave that disappears with the simulator. A stale
// link at the path, one that leads to nothing, is replaced; anything else
// there is refused.
class SlaveLink {
public:
    SlaveLink(const std::string& target, const std::string& linkPath);
    ~SlaveLink();
    SlaveLink(const SlaveLink&) = delete;
    SlaveLink& operator=(const SlaveLink&) = delete;

    // Where the stale link it replaced pointed; empty when there was none.
    const std::string& replaced() const { return replacedTarget; }

private:
    std::string linkPath;
    std::string replacedTarget;
};
