// The floor of one exchange: only the system calls that any client of the
// line must make (flush, one write of the precomputed frame, drain, poll
// and read up to END), nothing decoded. Shared by the C floor program and,
// as a library called through ctypes, by the floor of a Python program.
#pragma once

extern "C" {
// Opens the terminal raw at 115200 bit/s with VMIN = VTIME = 0, as the
// library sets the line; returns the descriptor, or -errno.
int floor_open(const char* path);

// One exchange on `fd`: returns the number of reply bytes read into `reply`
// (room for 128), 0 after 10 ms of silence, or -errno when a call failed
// (-EPROTO for 128 bytes without END, -EPIPE for the end of the file). Only
// ints, so ctypes can call it without argument types, which cost a Python
// caller more than the call itself.
int floor_exchange(int fd, const unsigned char* request, int length, unsigned char* reply);
}
