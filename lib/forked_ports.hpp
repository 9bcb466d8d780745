// The descriptors of this process's open ports, closed in every forked
// child at once: the port's lock lives on the open file description, which
// a child's inherited copy shares, so a copy left open would keep the port
// locked after its owner let it go.
#pragma once

// Keeps fork out while it lives (nested holds in one thread are one), so a
// port is never opened and locked but not yet watched, or forgotten but not
// yet closed, when a child is made: the child would keep a copy that nothing
// closes. Never throws.
class ForkHold {
public:
    ForkHold();
    ~ForkHold();
    ForkHold(const ForkHold&) = delete;
    ForkHold& operator=(const ForkHold&) = delete;
};

// Watches `*fd` until forgetPort: a forked child closes it and sets it to -1.
void watchPort(int* fd);
void forgetPort(int* fd);
