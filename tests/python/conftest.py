"""Virtual devices for the tests, through the launcher and the fixture that
the package gives users (tarvex_sim): tarvex-sim in a process of its own on
a fresh pseudo-terminal, stopped by its pid after the test."""

import pytest

import tarvex
from tarvex_sim.launcher import READY_TIMEOUT_S, Simulator, launch, read_ready_line

pytest_plugins = ["pytester", "tarvex_sim.plugin"]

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
