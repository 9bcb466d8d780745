"""The examples of tarvex's help work as printed, each against the
built-in virtual device it names. Apart from the rest of the help's tests
since they take seconds: a whole scan, a capture of two seconds, a doctor
of 200 exchanges."""

import os

import pytest

from cli_helpers import fake_rs485_env, help_examples, run_cli
from tarvex_sim.launcher import Simulator


@pytest.fixture(scope="module")
def built_in_devices(tmp_path_factory):
    """The built-in device three times: quiet, streaming and behind a line
    that echoes, for the examples that name tarvex-sim --stream or --echo;
    and the environment that makes the quiet one's pty a native UART with
    an RS-485 mode, for the examples that need one."""
    directory = tmp_path_factory.mktemp("built-in-devices")
    started = {}
    try:
        for name, flags in [("quiet", {}), ("--stream", {"stream": True}), ("--echo", {"echo": True})]:
            started[name] = Simulator.start(directory, name=name.strip("-"), **flags)
        yield {name: simulator.path for name, simulator in started.items()}, fake_rs485_env(
            directory, "settable")
    finally:
        for simulator in started.values():
            simulator.stop()


def device_for(example_text, devices):
    for flag in ("--stream", "--echo"):
        if "tarvex-sim " + flag in example_text:
            return devices[flag]
    return devices["quiet"]


@pytest.mark.parametrize("command", [[], ["ask"], ["raw"], ["send"], ["scan"], ["stream"],
                                     ["doctor"], ["rs485"], ["rs485", "set"], ["rs485", "off"],
                                     ["help"]])
def test_help_examples_work_as_printed(built_in_devices, command):
    devices, uart_env = built_in_devices
    for example, against in help_examples(run_cli(*command, "--help").stdout):
        assert example[0] == "tarvex"
        env = uart_env if "native UART" in against else os.environ
        # A stream example says what it needs: run without it, it waits for ever.
        assert ("stream" in example) <= ("tarvex-sim --stream" in against), example
        shown = run_cli(*example[1:], env={**env, "TARVEX_PORT": device_for(against, devices)})
        assert shown.returncode == 0, (example, shown.stderr)
