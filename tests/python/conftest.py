"""Virtual devices for the tests, through the launcher and the fixture that
the package gives users (tarvex_sim): tarvex-sim in a process of its own on
a fresh pseudo-terminal, stopped by its pid after the test."""

import os
import select
import time

import pytest

import tarvex
from forked_device import ForkedDevice, on_time
from tarvex_sim.launcher import READY_TIMEOUT_S, Simulator, launch, read_ready_line

pytest_plugins = ["pytester", "tarvex_sim.plugin", "reruns"]

VirtualDevice = Simulator


def start_simulator(tmp_path, name, args):
    """Starts tarvex-sim with exactly `args`, for tests of its own flags and
    failures, and waits for its ready line: the process, the path or None,
    and the file of its standard error."""
    stderr_path = tmp_path / f"{name}.stderr"
    process = launch(args, stderr_path)
    return process, read_ready_line(process, READY_TIMEOUT_S), stderr_path


@pytest.fixture
def sim(tarvex_sim):
    """Starts virtual devices: sim(description, *flags) with a description
    dict (None for the built-in device) and tarvex-sim's flags; a device
    that ends with an error fails the test."""
    return tarvex_sim


@pytest.fixture
def answering(sim):
    """answering(reply) opens a bus to a device 5 that gives every command
    `reply` (a reply object of the description language); returns the bus
    and the VirtualDevice."""

    def open_bus(reply, address=5):
        device = sim({"devices": [{"address": address, "unknownCommand": reply}]})
        return tarvex.RS485(device.path, 115), device

    return open_bus


@pytest.fixture
def device(sim):
    """The built-in device 5."""
    return sim()


@pytest.fixture
def bus(device):
    """A bus to the built-in device."""
    return tarvex.RS485(device.path, 115)


# Waiting for bytes that should come is bounded generously.
ARRIVAL_TIMEOUT_S = 5


class RawLine:
    """The slave side of a virtual device without the library in between."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)

    def close(self):
        os.close(self.fd)

    def read_until(self, count):
        """Reads until `count` bytes have come or the time runs out."""
        data = b""
        deadline = time.monotonic() + ARRIVAL_TIMEOUT_S
        while len(data) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                break
            data += os.read(self.fd, 4096)
        return data

    def ask(self, request, reply_length):
        os.write(self.fd, request)
        return self.read_until(reply_length)


@pytest.fixture
def raw_line(sim):
    """raw_line(description) starts a device and opens its line raw."""
    opened = []

    def open_line(description=None, *flags):
        device = sim(description, *flags)
        line = RawLine(device.path)
        opened.append(line)
        return line, device

    yield open_line
    for line in opened:
        line.close()


@pytest.fixture
def forked():
    """forked(script) starts a ForkedDevice, a device played by a forked
    child with chosen reply delays; each is stopped after the test."""
    started = []

    def start(script=on_time, whole_frame=False, stream=None):
        device = ForkedDevice(script, whole_frame, stream)
        started.append(device)
        return device

    yield start
    for device in started:
        device.stop()
