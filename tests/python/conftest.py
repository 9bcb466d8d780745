"""Virtual devices for the tests: tarvex-sim in a process of its own (the
module holds the interpreter lock for a whole exchange, so a device in a
thread of this process could never answer), on a fresh pseudo-terminal."""

import ctypes
import json
import os
import select
import signal
import subprocess
import time

import pytest

import tarvex

pytest_plugins = ["pytester", "tarvex_sim.plugin"]

READY_TIMEOUT_S = 10
STOP_TIMEOUT_S = 5
PR_SET_PDEATHSIG = 1


def stop_with_this_process():
    """Runs in the simulator's process before it starts: a test run that
    dies without its teardown (a crash in the module, say) must not leave
    devices running."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class VirtualDevice:
    """A running tarvex-sim: its terminal's path and its trace."""

    def __init__(self, process, path, trace_path, stderr_path):
        self.process = process
        self.path = path
        self.trace_path = trace_path
        self.stderr_path = stderr_path

    def trace(self, event="exchange"):
        """The trace records of one kind, oldest first. The simulator writes
        a record before the reply it describes, so once a call has returned
        its record is there."""
        with open(self.trace_path, encoding="utf-8") as trace:
            records = [json.loads(line) for line in trace]
        return [record for record in records if record["event"] == event]

    def requests(self):
        """The request frames as received, END included."""
        return [bytes.fromhex(record["request"]) for record in self.trace()]

    def replies(self):
        """The bytes written back, one entry per exchange."""
        return [bytes.fromhex(record["reply"]) for record in self.trace()]

    def stop(self):
        """SIGTERM, then SIGKILL if it does not end in time; returns the
        exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8") as text:
            return text.read()


def read_ready_line(process, timeout):
    """The first line on the simulator's standard output, waited for with a
    deadline; None when the process ends or the time runs out first."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = process.stdout.fileno()
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 1)
        if not chunk:
            return None
        line += chunk
    return line.decode().strip()


def start_simulator(tmp_path, name, args):
    """Starts tarvex-sim with `args` and waits for its ready line."""
    stderr_path = tmp_path / f"{name}.stderr"
    with open(stderr_path, "wb") as stderr:
        process = subprocess.Popen(
            [os.environ["TARVEX_SIM"], *args],
            stdout=subprocess.PIPE,
            stderr=stderr,
            preexec_fn=stop_with_this_process,
        )
    path = read_ready_line(process, READY_TIMEOUT_S)
    return process, path, stderr_path


@pytest.fixture
def sim(tmp_path):
    """Starts virtual devices: sim(description, *flags) writes the
    description (a dict, or None for the built-in device) to a file, starts
    tarvex-sim with a trace and returns a VirtualDevice once it is ready.
    Every device is stopped after the test, and must have ended cleanly."""
    started = []

    def start(description=None, *flags):
        name = f"sim{len(started)}"
        trace_path = tmp_path / f"{name}.trace"
        args = ["--trace", str(trace_path), *flags]
        if description is not None:
            description_path = tmp_path / f"{name}.json"
            description_path.write_text(json.dumps(description), encoding="utf-8")
            args += ["--devices", str(description_path)]
        process, path, stderr_path = start_simulator(tmp_path, name, args)
        device = VirtualDevice(process, path, trace_path, stderr_path)
        started.append(device)
        if path is None:
            device.stop()
            pytest.fail(f"tarvex-sim did not get ready: {device.stderr()}")
        return device

    yield start
    # All are stopped before any is judged, so a failed one leaves none running.
    statuses = [device.stop() for device in started]
    for device, status in zip(started, statuses):
        assert status == 0, f"tarvex-sim ended with {status}: {device.stderr()}"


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
