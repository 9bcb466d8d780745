// One owner per port: an exclusive advisory lock on the open descriptor,
// which other processes and other objects of this one see. A forked child
// never holds it (forked_ports.hpp).
#pragma once

#include <string>

// Takes the lock on `fd`, or throws ErrFatal saying that the port is in use
// (by the process that holds the lock, where /proc shows it). Leaves `fd`
// open either way.
void lockPort(int fd);
