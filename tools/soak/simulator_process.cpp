// Starting tarvex-sim with its output on a pipe, reading that output by
// lines, and stopping it with SIGTERM.
#include "simulator_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

SimulatorProcess::SimulatorProcess(const std::string& program,
                                   const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) < 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    output = pipeEnds[0];
    if (spawned != 0) {
        close(output);
        errno = spawned;
        fail("cannot start " + program);
    }
    try {
        path = nextLine();
    } catch (...) {
        // No destructor runs for a constructor that throws.
        stop();
        throw;
    }
}

SimulatorProcess::~SimulatorProcess() {
    stop();
}

void SimulatorProcess::stop() {
    kill(pid, SIGTERM);
    // Its trace lines may still be unread; closing the pipe keeps it from
    // blocking on them while it stops.
    close(output);
    int status;
    waitpid(pid, &status, 0);
}

std::string SimulatorProcess::nextLine() {
    for (;;) {
        size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return line;
        }
        char chunk[4096];
        ssize_t got = read(output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("reading tarvex-sim's output");
        if (got == 0)
            throw std::runtime_error("tarvex-sim ended its output");
        pending.append(chunk, static_cast<size_t>(got));
    }
}
