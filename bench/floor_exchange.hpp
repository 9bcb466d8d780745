// The floor of one exchange: only the system calls a correct minimal client
// must make (flush, one write of the precomputed frame, a look at the output
// queue so that the drain is bounded, drain, poll and read up to END),
// nothing decoded. Shared by the C floor program and,
// through the extension module floor_module, by the floor of a Python program.
#pragma once

extern "C" {
// Opens the terminal raw and non-blocking at 115200 bit/s with VMIN = VTIME
// = 0, as the library sets the line; returns the descriptor, or -errno.
int floor_open(const char* path);

// One exchange on `fd`: returns the number of reply bytes read into `reply`
// (room for 128), 0 after 10 ms of silence, or -errno when a call failed
// (-EPROTO for 128 bytes without END, -EPIPE for the end of the file).
int floor_exchange(int fd, const unsigned char* request, int length, unsigned char* reply);
}
