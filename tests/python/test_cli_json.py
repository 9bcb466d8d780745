"""The tool's one rule for scripts: with --json every failure, of every
command, is one JSON document on stdout with an "error" object that names
its kind, and the exit status tells the kinds apart."""

import json

import pytest

import tarvex
from cli_helpers import fake_rs485_env, run_cli


@pytest.fixture
def port(device):
    """port(kind): the built-in device's port ("device"), the same port held
    by a bus of this process ("held"), or a port that is not there ("absent")."""
    buses = []

    def path(kind):
        if kind == "absent":
            return "/nonexistent/port"
        if kind == "held":
            buses.append(tarvex.RS485(device.path, 115))
        return device.path

    yield path
    buses.clear()


# Each row: how to get the port (from the built-in device, its
# environment), the arguments, the exit status and the error's kind.
@pytest.mark.parametrize(
    "where, env, args, status, kind",
    [
        ("device", None, ["frobnicate"], 2, "usage"),
        ("device", None, ["help", "frobnicate"], 2, "usage"),
        ("device", None, ["ask", "byte", "5"], 2, "usage"),
        ("absent", None, ["ask", "byte", "5", "0x11"], 4, "system"),
        ("device", None, ["ask", "byte", "6", "0x11"], 3, "signal"),
        ("device", None, ["ask", "word", "5", "0x11"], 3, "signal"),
        ("held", None, ["ask", "byte", "5", "0x11"], 4, "system"),
        ("device", None, ["raw", "05", "14"], 3, "signal"),
        ("absent", None, ["raw", "05", "13"], 4, "system"),
        ("device", None, ["send", "5", "0x14"], 3, "signal"),
        ("device", None, ["send", "5", "1", "--byte", "256"], 2, "usage"),
        ("absent", None, ["send", "5", "0x20"], 4, "system"),
        ("device", None, ["scan", "--from", "9", "--to", "3"], 2, "usage"),
        ("absent", None, ["scan"], 4, "system"),
        ("device", None, ["stream", "--timeout", "0.2"], 3, "timeout"),
        ("absent", None, ["stream", "--count", "1"], 4, "system"),
        ("absent", None, ["doctor"], 4, "system"),
        ("device", None, ["doctor", "--address", "9", "--exchanges", "2"], 3, "signal"),
        ("absent", None, ["rs485"], 4, "system"),
        ("device", None, ["rs485", "set"], 4, "system"),
        ("device", None, ["rs485", "off"], 4, "system"),
        ("device", "readonly", ["rs485", "set"], 4, "system"),
        ("device", "readonly", ["rs485", "off"], 4, "system"),
        ("device", "settable", ["rs485", "set", "--delay-before", "500"], 4, "system"),
        ("held", "settable", ["rs485", "set"], 4, "system"),
        ("held", "settable", ["rs485", "off"], 4, "system"),
    ],
)
def test_every_failure_is_one_error_document(port, tmp_path, where, env, args, status, kind):
    environment = fake_rs485_env(tmp_path, env) if env else None
    shown = run_cli("--port", port(where), "--json", *args, env=environment)
    assert shown.returncode == status, shown.stderr
    document = json.loads(shown.stdout)  # one document, nothing around it
    assert document["error"]["kind"] == kind
    assert document["error"]["message"]
    # People read the same failure on stderr.
    assert shown.stderr.startswith("tarvex: ")


def test_version_in_json_is_a_document():
    shown = run_cli("--version", "--json")
    assert shown.returncode == 0
    assert json.loads(shown.stdout) == {"version": run_cli("--version").stdout.strip()}
