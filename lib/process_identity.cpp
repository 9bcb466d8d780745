// The running process's id, renewed by a fork handler in every child.
#include "process_identity.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<pid_t> knownProcess{0};

void renewInChild() {
    knownProcess.store(getpid(), std::memory_order_relaxed);
}

bool startWatching() {
    knownProcess.store(getpid(), std::memory_order_relaxed);
    pthread_atfork(nullptr, nullptr, renewInChild);
    return true;
}
}  // namespace

pid_t currentProcess() {
    static const bool watching = startWatching();
    (void)watching;
    return knownProcess.load(std::memory_order_relaxed);
}
