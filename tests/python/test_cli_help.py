"""The help of tarvex and tarvex-sim: what it lists and that it fits an
80-column terminal; test_cli_help_examples.py runs its examples."""

import pytest

from cli_helpers import help_examples, run_cli, run_program

COMMANDS = ["ask", "raw", "send", "scan", "stream", "doctor", "rs485", "help"]
GLOBAL_OPTIONS = ["--port", "--speed", "--trace", "--json"]


@pytest.mark.parametrize("command", [[]] + [[command] for command in COMMANDS]
                         + [["rs485", "set"], ["rs485", "off"]])
def test_help_has_examples(command):
    shown = run_cli(*command, "--help")
    assert shown.returncode == 0
    assert help_examples(shown.stdout)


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
