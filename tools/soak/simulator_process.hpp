// tarvex-sim as a child process whose standard output (the ready line, then
// its trace) is read line by line; stopped by its process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SimulatorProcess {
public:
    SimulatorProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The terminal's path, from the ready line.
    const std::string& terminalPath() const { return path; }

    // The next line of its output, without the newline; waits for it.
    std::string nextLine();

private:
    void stop();

    pid_t pid;
    int output;
    std::string pending;
    std::string path;
};
