"""tarvex rs485: a pseudo-terminal's real "not supported", and through a
preload library that answers TIOCGRS485/TIOCSRS485 for a pty the way a
kernel UART driver does (sanitising included), what set and off request
against what the kernel applied, and the exit status when they differ."""

import json
import os

import pytest

import tarvex
from cli_helpers import fake_rs485_env, run_cli


def state(tmp_path):
    """The faked port's mode: flags (hex), delay before, delay after."""
    return (tmp_path / "rs485.state").read_text().split()


def test_pseudo_terminal_has_no_rs485_mode(device):
    shown = run_cli("--port", device.path, "rs485")
    assert shown.returncode == 0
    assert "rs485 mode      the port's driver has no RS-485 mode (not supported)" in shown.stdout
    assert json.loads(run_cli("--port", device.path, "--json", "rs485").stdout) == {
        "port": device.path,
        "access": "unsupported",
        "mode": None,
    }


@pytest.mark.parametrize("args", [["set"], ["off"]])
def test_setting_on_a_pseudo_terminal_exits_4_and_says_why(device, args):
    shown = run_cli("--port", device.path, "rs485", *args)
    assert shown.returncode == 4
    assert "the port's driver has no RS-485 mode (not supported); nothing was changed" in shown.stderr


@pytest.mark.parametrize(
    "args, status, state_after, differs",
    [
        # Switched on from off: RTS high on send, low after.
        ([], 0, ["3", "0", "0"], None),
        (["--rts-on-send", "low", "--rts-after-send", "high"], 0, ["5", "0", "0"], None),
        (["--rx-during-tx", "on", "--delay-before", "2", "--delay-after", "3"], 0,
         ["13", "2", "3"], None),
        # The kernel caps delays at 100 ms ...
        (["--delay-before", "500"], 4, ["3", "100", "0"],
         "delay-before 100 ms instead of 500 ms"),
        # ... replaces equal RTS levels with RTS on send ...
        (["--rts-on-send", "low", "--rts-after-send", "low"], 4, ["3", "0", "0"],
         "rts-on-send high instead of low"),
        # ... and drops what the port lacks (this one has no termination).
        (["--terminate", "on"], 4, ["3", "0", "0"], "terminate off instead of on"),
    ],
)
def test_set_prints_requested_against_applied(device, tmp_path, args, status, state_after, differs):
    env = fake_rs485_env(tmp_path, "settable")
    shown = run_cli("--port", device.path, "--json", "rs485", "set", *args, env=env)
    assert shown.returncode == status, shown.stderr
    assert state(tmp_path) == state_after
    document = json.loads(shown.stdout)
    assert document["access"] == "settable"
    assert document["matches"] == (status == 0)
    assert document["applied"]["enabled"] is True
    if differs:
        assert "the kernel applied other settings than requested: " + differs in shown.stderr
    else:
        assert document["applied"] == document["requested"]


def test_show_and_off_after_set(device, tmp_path):
    env = fake_rs485_env(tmp_path, "settable")
    assert run_cli("--port", device.path, "rs485", "set", "--delay-after", "1", env=env).returncode == 0
    shown = run_cli("--port", device.path, "rs485", env=env)
    assert shown.returncode == 0
    assert shown.stdout.splitlines()[1:] == [
        "rs485 mode      on",
        "rts-on-send     high",
        "rts-after-send  low",
        "delay-before    0 ms",
        "delay-after     1 ms",
        "rx-during-tx    off",
        "terminate       off",
    ]
    # Settings not named keep their values while the mode is on.
    assert run_cli("--port", device.path, "rs485", "set", "--rx-during-tx", "on", env=env).returncode == 0
    assert state(tmp_path) == ["13", "0", "1"]
    off = run_cli("--port", device.path, "rs485", "off", env=env)
    assert off.returncode == 0
    assert state(tmp_path) == ["0", "0", "0"]
    assert (tmp_path / "rs485.log").read_text().splitlines() == [
        "set 0x3 0 1 kept 0x3 0 1",
        "set 0x13 0 1 kept 0x13 0 1",
        "set 0 0 0 kept 0 0 0",
    ]


def test_readable_but_not_settable_exits_4(device, tmp_path):
    env = fake_rs485_env(tmp_path, "readonly")
    shown = run_cli("--port", device.path, "rs485", "set", env=env)
    assert shown.returncode == 4
    assert "reports an RS-485 mode but cannot set it (readable but not settable)" in shown.stderr
    assert not (tmp_path / "rs485.log").exists()
    assert "rs485 mode      off" in run_cli("--port", device.path, "rs485", env=env).stdout


@pytest.mark.parametrize(
    "args",
    [["set", "--rts-on-send", "middle"], ["set", "--delay-before", "-1"], ["set", "--terminate", "2"]],
)
def test_bad_settings_are_usage_errors(device, args):
    shown = run_cli("--port", device.path, "rs485", *args)
    assert shown.returncode == 2


def test_missing_port_is_a_system_failure(tmp_path):
    shown = run_cli("--port", str(tmp_path / "absent"), "rs485")
    assert shown.returncode == 4
    assert "No such file or directory" in shown.stderr


@pytest.mark.parametrize("args", [["set"], ["off"]])
def test_a_port_held_by_another_process_is_left_alone(device, tmp_path, args):
    env = fake_rs485_env(tmp_path, "settable")
    holder = tarvex.RS485(device.path, 115)
    shown = run_cli("--port", device.path, "rs485", *args, env=env)
    assert shown.returncode == 4
    assert f"Port is in use by process {os.getpid()}" in shown.stderr
    assert not (tmp_path / "rs485.log").exists()
    del holder
