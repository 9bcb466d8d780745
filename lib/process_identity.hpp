// The id of the running process, kept in memory so that checking who uses a
// device object costs no system call: a fork handler renews it in the child.
#pragma once

#include <sys/types.h>

pid_t currentProcess();
