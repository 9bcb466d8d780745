"""The floor of a Python program on the line: the system calls of the C floor
(flush, one write of the precomputed frame, drain, poll and read up to END),
made by one C function per exchange called through ctypes. A Python client
pays the interpreter's call on top of those calls as this floor does, so it
is measured against this floor, not against the C one.

Other benchmarks import it: PythonFloor(path, library) opens the line as the
library does, and floor.exchange(frame) makes one exchange."""

import ctypes
import os

REPLY_ROOM = 128
# Where the build puts the library, relative to the build directory.
LIBRARY = os.path.join("bench", "libfloor_exchange.so")


class NoReply(RuntimeError):
    """The line stayed silent for 10 ms."""


class PythonFloor:
    """One open terminal; exchange() is one call into C per exchange."""

    def __init__(self, path, library):
        functions = ctypes.CDLL(library)
        opener = functions.floor_open
        opener.argtypes = [ctypes.c_char_p]
        opener.restype = ctypes.c_int
        # No argument types: converting by them costs more than the call. Its
        # arguments are ints, bytes and the reply buffer, which ctypes passes as
        # int, char* and a pointer by itself; it returns an int.
        self._exchange = functions.floor_exchange
        fd = opener(os.fsencode(path))
        if fd < 0:
            raise OSError(-fd, os.strerror(-fd), path)
        self.fd = fd
        self.reply = ctypes.create_string_buffer(REPLY_ROOM)

    def exchange(self, frame):
        """Sends `frame` (bytes, framed already); returns the number of reply
        bytes, now in self.reply. Raises NoReply after 10 ms of silence."""
        count = self._exchange(self.fd, frame, len(frame), self.reply)
        if count > 0:
            return count
        if count == 0:
            raise NoReply("no reply within 10 ms")
        raise OSError(-count, os.strerror(-count))

    def asker(self, frame):
        """A function of (address, command), shaped like askWord, that sends
        the precomputed `frame` and returns the reply's length: the least a
        Python call per exchange can cost."""
        exchange, fd, length, reply = self._exchange, self.fd, len(frame), self.reply

        def ask(address, command):
            count = exchange(fd, frame, length, reply)
            if count > 0:
                return count
            if count == 0:
                raise NoReply("no reply within 10 ms")
            raise OSError(-count, os.strerror(-count))

        return ask

    def reply_bytes(self, count):
        return self.reply.raw[:count]

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
