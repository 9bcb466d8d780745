"""The floor of a Python program on the line: the system calls of the C floor
(flush, one write of the precomputed frame, a look at the output queue that
bounds the drain, drain, poll and read up to END),
made by one C function per exchange, called as a function of a minimal
extension module (bench/floor_module.cpp): the least an interpreter's call
can add. A Python client pays that call on top of those system calls as this
floor does, so it is measured against this floor, not against the C one.

Other benchmarks import it: PythonFloor(path, build) opens the line as the
library does, and floor.asker(frame) gives the function that makes one
exchange."""

import importlib
import os
import sys

REPLY_ROOM = 128
# Where the build puts the extension module, relative to the build directory.
MODULE_FOLDER = "bench"


def floor_module(build):
    """The built floor module of `build`, or None when it is not built."""
    folder = os.path.join(build, MODULE_FOLDER)
    if folder not in sys.path:
        sys.path.insert(0, folder)
    try:
        return importlib.import_module("floor_module")
    except ModuleNotFoundError:
        return None


class NoReply(RuntimeError):
    """The line stayed silent for 10 ms."""


class PythonFloor:
    """One open terminal; each exchange is one call into C."""

    def __init__(self, path, build):
        module = floor_module(build)
        if module is None:
            raise FileNotFoundError(f"the floor module is not built in {build}")
        self._exchange = module.exchange
        fd = module.open(os.fsencode(path))
        if fd < 0:
            raise OSError(-fd, os.strerror(-fd), path)
        self.fd = fd
        self.reply = bytearray(REPLY_ROOM)

    def asker(self, frame):
        """A function of (address, command), shaped like askWord, that sends
        the precomputed `frame` and returns the reply's length: the least a
        Python call per exchange can cost."""
        exchange, fd, reply = self._exchange, self.fd, self.reply

        def ask(address, command):
            count = exchange(fd, frame, reply)
            if count > 0:
                return count
            if count == 0:
                raise NoReply("no reply within 10 ms")
            raise OSError(-count, os.strerror(-count))

        return ask

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
