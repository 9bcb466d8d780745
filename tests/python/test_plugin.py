"""The tarvex_sim fixture as users get it: devices from a dict or a file, the
simulator's options as keywords, the exchanges read back as bytes, and every
simulator stopped after the test however it ended."""

import json
import os
import textwrap
import threading
import tomllib
from pathlib import Path

import pytest

import tarvex
from tarvex_sim import SimulatorError
from tarvex_sim.launcher import option_flags

# The tree's plugin, in place of an installed package's (whose entry point
# would register the module a second time).
TREE_PLUGIN = ["-p", "no:tarvex_sim", "-p", "tarvex_sim.plugin"]

THERMOMETER = {"devices": [{"address": 5, "commands": {"0x10": {"word": 17459}}}]}


def test_exchanges_are_read_back_as_bytes(tarvex_sim):
    sim = tarvex_sim(THERMOMETER)
    bus = tarvex.RS485(sim.path, 115)
    assert bus.askWord(5, 0x10) == 17459
    with pytest.raises(tarvex.ErrSignal, match="^DSC$"):
        bus.askWord(6, 0x10)
    first, second = sim.exchanges()
    assert (first.request, first.payload, first.reply) == (
        b"\x05\x10\x31\xc0", b"\x05\x10", b"\x05\x10\x33\x44\xf1\xc0")
    assert (first.address, first.command, first.rule) == (5, 0x10, "command")
    assert (second.payload, second.reply, second.rule) == (b"\x06\x10", b"", "absent")
    assert sim.requests() == [first.request, second.request]
    assert sim.replies() == [first.reply, b""]


def test_devices_from_a_file_with_options_as_keywords(tarvex_sim, tmp_path):
    description = tmp_path / "devices.json"
    description.write_text(json.dumps(THERMOMETER), encoding="utf-8")
    sim = tarvex_sim(description, fault_rate=1, seed=7)
    bus = tarvex.RS485(sim.path, 115)
    for _ in range(3):
        try:
            bus.askWord(5, 0x10)
        except tarvex.ErrSignal:
            pass
    assert [exchange.random_fault for exchange in sim.exchanges()] == [True] * 3


@pytest.mark.parametrize("options, flags", [
    ({"fault_rate": 0.05, "seed": 3}, ["--fault-rate", "0.05", "--seed", "3"]),
    ({"stream": True, "stream_rate": 50, "echo": False}, ["--stream", "--stream-rate", "50"]),
    ({"line_speed": 115200, "turnaround_us": None}, ["--line-speed", "115200"]),
])
def test_keywords_become_the_simulators_flags(options, flags):
    assert option_flags(options) == flags


def test_flags_the_launcher_sets_itself_are_refused():
    with pytest.raises(TypeError, match="trace"):
        option_flags({"trace": "-"})


def test_a_simulator_that_cannot_start_says_why(tarvex_sim):
    with pytest.raises(SimulatorError, match="line-speed: Value fast not in range"):
        tarvex_sim(line_speed="fast")


def test_simulators_are_stopped_even_when_the_test_fails(pytester):
    pytester.makepyfile(textwrap.dedent("""
        import os
        import signal

        def test_fails(tarvex_sim):
            with open("pids", "w") as pids:
                pids.write(f"{tarvex_sim().pid} {tarvex_sim().pid}")
            assert False

        def test_a_simulator_that_died_fails_at_teardown(tarvex_sim):
            os.kill(tarvex_sim().pid, signal.SIGKILL)
    """))
    result = pytester.runpytest_inprocess(*TREE_PLUGIN)
    result.assert_outcomes(failed=1, passed=1, errors=1)
    result.stdout.fnmatch_lines(["*tarvex-sim ended with status -9*"])
    for pid in map(int, (pytester.path / "pids").read_text().split()):
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)


def test_a_simulator_started_from_a_thread_outlives_the_thread(tarvex_sim):
    started = []
    worker = threading.Thread(target=lambda: started.append(tarvex_sim(THERMOMETER)))
    worker.start()
    worker.join()
    bus = tarvex.RS485(started[0].path, 115)
    assert bus.askWord(5, 0x10) == 17459


@pytest.mark.parametrize("args, outcome", [([], {"passed": 1}), (["-p", "no:tarvex_sim"], {"errors": 1})])
def test_the_plugin_goes_by_the_packages_name(pytester, monkeypatch, args, outcome):
    # The package as installed: its entry points from pyproject.toml.
    project = tomllib.loads((Path(__file__).parents[2] / "pyproject.toml").read_text())
    entries = project["project"]["entry-points"]["pytest11"]
    dist_info = pytester.path / "tarvex-0.dist-info"
    dist_info.mkdir()
    (dist_info / "METADATA").write_text("Metadata-Version: 2.1\nName: tarvex\nVersion: 0\n")
    (dist_info / "entry_points.txt").write_text(
        "[pytest11]\n" + "".join(f"{name} = {value}\n" for name, value in entries.items()))
    monkeypatch.setenv("PYTHONPATH", f"{pytester.path}:{os.environ['PYTHONPATH']}")
    pytester.makepyfile("def test_uses_it(tarvex_sim):\n    tarvex_sim().stop()\n")
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", *args)
    result.assert_outcomes(**outcome)


def test_a_failed_tests_report_shows_the_exchanges_and_stderr(pytester):
    pytester.makepyfile(textwrap.dedent("""
        import tarvex

        def test_fails(tarvex_sim):
            sim = tarvex_sim()
            bus = tarvex.RS485(sim.path, 115)
            assert bus.askWord(5, 0x10) == 1

        def test_passes(tarvex_sim):
            sim = tarvex_sim()
            assert tarvex.RS485(sim.path, 115).askWord(5, 0x10) == 17459
    """))
    result = pytester.runpytest_inprocess(*TREE_PLUGIN, "-rP")
    result.assert_outcomes(failed=1, passed=1)
    result.stdout.fnmatch_lines([
        "*- tarvex-sim sim0 (/dev/pts/*) exchanges call -*",
        "#1 -> 05 10 31 c0 | device 5 command 0x10 | command | <- 05 10 33 44 f1 c0",
    ])
    assert result.stdout.str().count("tarvex-sim sim0") == 1


def test_a_failed_tests_report_shows_the_simulators_stderr(pytester, monkeypatch):
    # A simulator that complains before it starts.
    wrapper = pytester.path / "noisy-sim"
    wrapper.write_text(f'#!/bin/sh\necho "noisy: warming up" >&2\nexec {os.environ["TARVEX_SIM"]} "$@"\n')
    wrapper.chmod(0o755)
    monkeypatch.setenv("TARVEX_SIM", str(wrapper))
    pytester.makepyfile("def test_fails(tarvex_sim):\n    tarvex_sim()\n    assert False\n")
    result = pytester.runpytest_inprocess(*TREE_PLUGIN)
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*- tarvex-sim sim0 (/dev/pts/*) exchanges call -*",
                                 "(no exchanges)",
                                 "*- tarvex-sim sim0 (/dev/pts/*) stderr call -*",
                                 "noisy: warming up"])
