// The descriptors of this process's open ports, closed in every forked
// child at once: the port's lock lives on the open file description, which
// a child's inherited copy shares, so a copy left open would keep the port
// locked after its owner let it go.
#pragma once

// Watches `*fd` until forgetPort: a forked child closes it and sets it to -1.
void watchPort(int* fd);
void forgetPort(int* fd);
