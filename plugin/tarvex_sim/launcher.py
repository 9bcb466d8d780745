"""Starting and stopping tarvex-sim, and reading its trace.

The simulator runs in a process of its own: the tarvex module holds the
interpreter lock for a whole exchange, so a device in a thread of the
process that asks could never answer."""

from __future__ import annotations

import concurrent.futures
import ctypes
import dataclasses
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import sysconfig
import threading
import time
from pathlib import Path
from typing import Any, Callable, Mapping, Sequence, Union

READY_TIMEOUT_S = 10
STOP_TIMEOUT_S = 5
PR_SET_PDEATHSIG = 1
# Flags the launcher sets itself, from its own arguments.
OWN_OPTIONS = {"devices", "trace", "trace_format"}

Description = Union[Mapping[str, Any], str, "os.PathLike[str]", None]


class SimulatorError(RuntimeError):
    """tarvex-sim could not be found, or did not get ready."""


@dataclasses.dataclass(frozen=True)
class Exchange:
    """One request and what the device wrote back, from the trace."""

    number: int
    request: bytes  # the frame as received, END included
    payload: bytes  # the request decoded, without its check byte
    address: int | None
    command: int | None
    arguments: bytes
    crc_ok: bool
    device: str | None
    rule: str  # why this answer: command, unknownCommand, badCrc, absent, ...
    answer: Any
    fault: Any
    random_fault: bool
    reply: bytes  # every byte written back; empty for silence

    @classmethod
    def from_record(cls, record: Mapping[str, Any]) -> Exchange:
        return cls(
            number=record["n"],
            request=bytes.fromhex(record["request"]),
            payload=bytes.fromhex(record["payload"]),
            address=record["address"],
            command=record["command"],
            arguments=bytes.fromhex(record["arguments"]),
            crc_ok=record["crcOk"],
            device=record["device"],
            rule=record["rule"],
            answer=record["answer"],
            fault=record["fault"],
            random_fault=record["randomFault"],
            reply=bytes.fromhex(record["reply"]),
        )


class Simulator:
    """A running tarvex-sim: the path of its terminal (and of its tap, with
    tap=True), its trace, stop."""

    def __init__(self, process: subprocess.Popen[bytes], path: str | None,
                 trace_path: Path, stderr_path: Path) -> None:
        self.process = process
        self.path = path
        self.tap: str | None = None
        self.trace_path = trace_path
        self.stderr_path = stderr_path

    @property
    def pid(self) -> int:
        return self.process.pid

    def trace(self, event: str = "exchange") -> list[dict[str, Any]]:
        """The trace records of one kind ("exchange", "stream", "abandoned",
        ...), oldest first. The simulator writes a record before the bytes it
        describes, so once a call has returned its record is there."""
        text = self.trace_path.read_text(encoding="utf-8")
        # A record still being written has no newline yet.
        whole = text[: text.rfind("\n") + 1]
        records = [json.loads(line) for line in whole.splitlines()]
        return [record for record in records if record["event"] == event]

    def exchanges(self) -> list[Exchange]:
        """The exchanges so far, oldest first."""
        return [Exchange.from_record(record) for record in self.trace()]

    def requests(self) -> list[bytes]:
        """The request frames so far, as received, END included."""
        return [exchange.request for exchange in self.exchanges()]

    def replies(self) -> list[bytes]:
        """The bytes written back, one entry per exchange."""
        return [exchange.reply for exchange in self.exchanges()]

    def stop(self) -> int:
        """SIGTERM to its pid, then SIGKILL if it does not end in time;
        returns the exit status. Stopping a stopped simulator only returns
        its status again."""
        stop_process(self.process)
        if self.process.stdout is not None:
            self.process.stdout.close()
        return self.process.returncode

    def stderr(self) -> str:
        """What it wrote to standard error: its reason when it failed."""
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    @classmethod
    def start(cls, directory: str | os.PathLike[str], devices: Description = None,
              flags: Sequence[str] = (), name: str = "tarvex-sim", **options: Any) -> Simulator:
        """Starts tarvex-sim and waits until it is ready.

        `devices` describes the devices to play: a dict of the description
        language (see docs/virtual-device.md), the path of such a JSON file, or
        None for the built-in device 5. `options` are the simulator's flags as
        keywords (fault_rate, seed, stream, stream_rate, line_speed, echo, ...);
        `flags` are more, as written on a command line. The trace, the
        description and standard error go to files `name`.* in `directory`.
        Raises SimulatorError, with the simulator's message, when it does not
        get ready; it is stopped then."""
        directory = Path(directory)
        trace_path = directory / f"{name}.trace"
        args = ["--trace", str(trace_path), *option_flags(options), *flags]
        if isinstance(devices, Mapping):
            description_path = directory / f"{name}.json"
            description_path.write_text(json.dumps(devices), encoding="utf-8")
            args += ["--devices", str(description_path)]
        elif devices is not None:
            args += ["--devices", os.fspath(devices)]
        trace_path.write_text("", encoding="utf-8")
        stderr_path = directory / f"{name}.stderr"
        process = launch(args, stderr_path)
        simulator = cls(process, read_ready_line(process, READY_TIMEOUT_S), trace_path, stderr_path)
        if simulator.path is not None and "--tap" in args:
            simulator.tap = read_ready_line(process, READY_TIMEOUT_S)
        if simulator.path is None or ("--tap" in args and simulator.tap is None):
            status = simulator.stop()
            raise SimulatorError(f"tarvex-sim did not get ready (status {status}): {simulator.stderr().strip()}")
        return simulator


def find_program() -> str:
    """$TARVEX_SIM, else the tarvex-sim installed beside this interpreter's
    scripts (where pip puts it with this package), else the one on PATH."""
    given = os.environ.get("TARVEX_SIM")
    if given:
        return given
    beside = Path(sysconfig.get_path("scripts")) / "tarvex-sim"
    if os.access(beside, os.X_OK):
        return str(beside)
    found = shutil.which("tarvex-sim")
    if found is None:
        raise SimulatorError("tarvex-sim not found: install tarvex, or set TARVEX_SIM to its path")
    return found


def option_flags(options: Mapping[str, Any]) -> list[str]:
    """tarvex-sim's flags from keywords: fault_rate=0.1 gives --fault-rate
    0.1, stream=True gives --stream, and False or None leaves a flag out."""
    flags = []
    for name, value in options.items():
        if name in OWN_OPTIONS:
            raise TypeError(f"{name} is set by the launcher itself")
        if value is None or value is False:
            continue
        flags.append("--" + name.replace("_", "-"))
        if value is not True:
            flags.append(str(value))
    return flags


def stop_with_parent() -> None:
    """Runs in the simulator's process before it starts: a test run that
    dies without its teardown must not leave devices running."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop_process(process: subprocess.Popen[bytes], timeout: float = STOP_TIMEOUT_S) -> bool:
    """SIGTERM, then SIGKILL if it does not end within `timeout` seconds;
    whether it ended by itself."""
    if process.poll() is not None:
        return True
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


class _Forker:
    """One thread that lives as long as the process and forks every
    simulator: PR_SET_PDEATHSIG fires when the thread that forked ends, not
    the process, so a simulator forked by a short-lived thread (a test's
    worker) would die with it."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._jobs: queue.SimpleQueue[tuple[Callable[[], Any], concurrent.futures.Future[Any]]] = (
            queue.SimpleQueue())
        self._thread: threading.Thread | None = None

    def run(self, job: Callable[[], Any]) -> Any:
        with self._lock:
            if self._thread is None:
                self._thread = threading.Thread(target=self._serve, name="tarvex-sim launcher",
                                                daemon=True)
                self._thread.start()
        done: concurrent.futures.Future[Any] = concurrent.futures.Future()
        self._jobs.put((job, done))
        return done.result()

    def _serve(self) -> None:
        while True:
            job, done = self._jobs.get()
            try:
                done.set_result(job())
            except BaseException as error:  # handed to the caller
                done.set_exception(error)


_forker = _Forker()


def launch(args: Sequence[str], stderr_path: Path) -> subprocess.Popen[bytes]:
    """Starts tarvex-sim with exactly `args`, its standard output a pipe;
    it lives until it is stopped or this process ends, whichever thread
    asked for it."""
    program = find_program()

    def start() -> subprocess.Popen[bytes]:
        with open(stderr_path, "wb") as stderr:
            return subprocess.Popen([program, *args], stdout=subprocess.PIPE,
                                    stderr=stderr, preexec_fn=stop_with_parent)

    return _forker.run(start)


def read_ready_line(process: subprocess.Popen[bytes], timeout: float) -> str | None:
    """The first line on the simulator's standard output, waited for with a
    deadline; None when the process ends or the time runs out first."""
    assert process.stdout is not None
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
