// One owner per port: an exclusive advisory lock on the open descriptor,
// which other processes and other objects of this one see.
#pragma once

#include <string>

// Takes the lock on `fd`, or throws ErrFatal saying that the port is in use
// (by which process, where /proc/locks shows it). Leaves `fd` open either way.
void lockPort(int fd);
