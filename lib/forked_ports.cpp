// A fork handler that closes the child's copies of every open port.
#include "forked_ports.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::mutex portsLock;

// Never destroyed: an object that a program keeps in a static may be
// destroyed at exit after a list of static lifetime would be.
std::vector<int*>& ports() {
    static auto* open = new std::vector<int*>;
    return *open;
}

// Held across the fork, so the child never sees the list half changed.
void beforeFork() {
    portsLock.lock();
}

void inParent() {
    portsLock.unlock();
}

void inChild() {
    for (int* fd : ports()) {
        close(*fd);
        // The objects refuse use in the child; -1 keeps their destructor
        // from closing a descriptor the child opens later under that number.
        *fd = -1;
    }
    ports().clear();
    portsLock.unlock();
}

void startWatching() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(beforeFork, inParent, inChild); });
}

// How many holds this thread has: only the outermost takes the lock.
thread_local unsigned holdDepth = 0;
}  // namespace

ForkHold::ForkHold() {
    startWatching();
    if (holdDepth++ == 0)
        portsLock.lock();
}

ForkHold::~ForkHold() {
    if (--holdDepth == 0)
        portsLock.unlock();
}

void watchPort(int* fd) {
    ForkHold hold;
    ports().push_back(fd);
}

void forgetPort(int* fd) {
    ForkHold hold;
    auto& open = ports();
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
}
