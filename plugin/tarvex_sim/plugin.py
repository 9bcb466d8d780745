"""The pytest plugin: the fixture tarvex_sim, a factory of virtual devices,
and the report of a failed test that used it, which shows each simulator's
exchanges and standard error as pytest shows captured output. pytest loads
it by itself through the pytest11 entry point wherever the tarvex package is
installed."""

from __future__ import annotations

from pathlib import Path
from typing import Any, Callable, Generator, Iterator

import pytest

from tarvex_sim.launcher import Description, Simulator

# The simulators a test started, for its report.
STARTED = pytest.StashKey[list[Simulator]]()


@pytest.fixture
def tarvex_sim(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[Callable[..., Simulator]]:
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
    ended; one that ended with an error status fails the test then. A
    failed test's report has a section per simulator with its exchanges,
    and one with its standard error when it wrote any."""
    directory = tmp_path / "tarvex-sim"
    started: list[Simulator] = []
    request.node.stash[STARTED] = started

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


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Generator[None, Any, None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    if report.failed:
        for simulator in item.stash.get(STARTED, []):
            report.sections.extend(report_sections(simulator, report.when or ""))


def report_sections(simulator: Simulator, when: str) -> list[tuple[str, str]]:
    """The simulator's exchanges, one line each as its text trace writes
    them, and its standard error when not empty."""
    name = f"tarvex-sim {simulator.trace_path.stem} ({simulator.path})"
    # The report of a failure must not fail itself on a trace gone astray.
    try:
        lines = [exchange_line(record) for record in simulator.trace()]
        shown = "\n".join(lines) if lines else "(no exchanges)"
    except (OSError, ValueError, KeyError) as error:
        shown = f"(the trace cannot be read: {error})"
    sections = [(f"{name} exchanges {when}", shown)]
    try:
        stderr = simulator.stderr()
    except OSError:
        stderr = ""
    if stderr:
        sections.append((f"{name} stderr {when}", stderr))
    return sections


def exchange_line(record: dict[str, Any]) -> str:
    """`#1 -> 05 10 31 c0 | device 5 command 0x10 | command | <- 05 10 33 44 f1 c0`"""
    if record["address"] is None:
        who = "no address"
    else:
        who = f"device {record['address']} command 0x{record['command']:02x}"
    rule = record["rule"]
    if record["fault"] is not None:
        rule += f", fault {record['fault']}"
    parts = [f"#{record['n']} -> {record['request']}", who, rule]
    if "echo" in record:
        parts.append(f"echo {record['echo']}")
    parts.append(f"<- {record['reply']}" if record["reply"] else "<- (silence)")
    return " | ".join(parts)
