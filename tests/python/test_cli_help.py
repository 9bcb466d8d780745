"""The help of tarvex and tarvex-sim: what it lists, that it fits an
80-column terminal, and that its examples work as printed."""

import os
import shlex

import pytest

from cli_helpers import fake_rs485_env, run_cli, run_program
from tarvex_sim.launcher import Simulator

COMMANDS = ["ask", "raw", "send", "scan", "stream", "doctor", "rs485", "help"]
GLOBAL_OPTIONS = ["--port", "--speed", "--trace", "--json"]


def examples(text):
    """Each example under "Examples...:" as (command line, what it runs
    against): the heading's words and the example's # comment."""
    heading, body = text.split("Examples", 1)[1].split("\n", 1)
    found = []
    for line in body.split("\n\n", 1)[0].splitlines():
        command, _, comment = line.partition("#")
        found.append((shlex.split(command), heading + " " + comment))
    return found


@pytest.mark.parametrize("command", [[]] + [[command] for command in COMMANDS]
                         + [["rs485", "set"], ["rs485", "off"]])
def test_help_has_examples(command):
    shown = run_cli(*command, "--help")
    assert shown.returncode == 0
    assert examples(shown.stdout)


def test_help_documents_the_exit_codes():
    text = run_cli("--help").stdout
    for line in ["0  success", "2  usage error", "3  the device answered", "4  system failure",
                 "129  the terminal went away", "130  interrupted"]:
        assert line in text


@pytest.mark.parametrize("command", COMMANDS)
def test_every_command_help_lists_the_global_options(command):
    shown = run_cli(command, "--help")
    assert shown.returncode == 0
    listed = shown.stdout.split("Global options, before or after the command:", 1)[1]
    top = run_cli("--help").stdout
    # Whatever the main help has, such as --local-echo where it exists.
    for option in GLOBAL_OPTIONS + ["--local-echo"] * ("--local-echo" in top):
        assert option in listed


@pytest.mark.parametrize(
    "program, args",
    [("TARVEX_CLI", ["--help"])]
    + [("TARVEX_CLI", [command, "--help"]) for command in COMMANDS]
    + [("TARVEX_SIM", ["--help"])],
)
def test_help_fits_80_columns(program, args):
    shown = run_program(program, *args)
    assert shown.returncode == 0
    assert [line for line in shown.stdout.splitlines() if len(line) > 80] == []


@pytest.mark.parametrize("help_command, flag", [(["help"], ["--help"]),
                                                (["help", "ask"], ["ask", "--help"])])
def test_help_command_is_the_help_flag(help_command, flag):
    assert run_cli(*help_command).stdout == run_cli(*flag).stdout


@pytest.mark.parametrize("program", ["TARVEX_CLI", "TARVEX_SIM"])
def test_version(program):
    shown = run_program(program, "--version")
    assert shown.returncode == 0
    assert shown.stdout.strip()[0].isdigit()


def test_simulator_help_needs_no_file_of_the_source_tree():
    text = run_program("TARVEX_SIM", "--help").stdout
    assert "README" not in text and "tools/" not in text
    assert '"devices"' in text and "Examples:" in text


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
    for example, against in examples(run_cli(*command, "--help").stdout):
        assert example[0] == "tarvex"
        env = uart_env if "native UART" in against else os.environ
        # A stream example says what it needs: run without it, it waits for ever.
        assert ("stream" in example) <= ("tarvex-sim --stream" in against), example
        shown = run_cli(*example[1:], env={**env, "TARVEX_PORT": device_for(against, devices)})
        assert shown.returncode == 0, (example, shown.stderr)
