"""The pytest plugin: the fixture tarvex_sim, a factory of virtual devices.
pytest loads it by itself through the pytest11 entry point wherever the
tarvex package is installed."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable, Iterator

import pytest

from tarvex_sim.launcher import Description, Simulator


@pytest.fixture
def tarvex_sim(tmp_path: Path) -> Iterator[Callable[..., Simulator]]:
    """Starts virtual devices: tarvex_sim(devices=None, *flags, **options)
    starts tarvex-sim on a fresh pseudo-terminal and returns a Simulator once
    it is ready, with .path (open it with tarvex.RS485(sim.path, 115)),
    .exchanges(), .requests(), .replies() and .stop().

    `devices` is a dict of the description language or the path of a JSON
    file (None: the built-in device 5); `options` are tarvex-sim's flags as
    keywords: fault_rate=0.05, seed=3, stream=True, stream_rate=50,
    line_speed=115200, echo=True, ...; `flags` are more, as on its command
    line ("--stream", "--stream-count", "4").

    After the test every simulator is stopped, by its pid, however the test
    ended; one that ended with an error status fails the test then."""
    directory = tmp_path / "tarvex-sim"
    started: list[Simulator] = []

    def start(devices: Description = None, *flags: str, **options: Any) -> Simulator:
        directory.mkdir(exist_ok=True)
        simulator = Simulator.start(directory, devices, flags, name=f"sim{len(started)}", **options)
        started.append(simulator)
        return simulator

    yield start
    # All are stopped before any is judged, so a failed one leaves none running.
    statuses = [simulator.stop() for simulator in started]
    failed = [(simulator, status) for simulator, status in zip(started, statuses) if status != 0]
    if failed:
        pytest.fail("\n".join(f"tarvex-sim ended with status {status}: {simulator.stderr().strip()}"
                              for simulator, status in failed), pytrace=False)
