"""tarvex --local-echo against a virtual adapter that echoes: each request's
echo is taken off the line before its reply, a changed echo is a collision
and an echo without a reply is silence. Without the option, the echo of a
data request reads as an empty data reply."""

import pytest

from cli_helpers import run_cli


def test_echo_is_taken_for_the_reply_without_local_echo(sim):
    device = sim(None, "--echo")
    shown = run_cli("--port", device.path, "ask", "data", "5", "0x13")
    assert (shown.returncode, shown.stdout) == (0, "(no data)\n")


@pytest.mark.parametrize(
    "flags, args, status, stdout, stderr",
    [
        (["--echo"], ["ask", "data", "5", "0x13"], 0, "48 65 6c 6c 6f\n", ""),
        (["--echo", "--line-speed", "115200"], ["ask", "word", "5", "0x10"], 0,
         "17459 (0x4433)\n", ""),
        (["--echo"], ["send", "5", "0x20"], 0, "DONE\n", ""),
        # An absent device: the echo comes, the reply does not.
        (["--echo"], ["ask", "byte", "9", "0x10"], 3, "", "DSC"),
        # No echo at all: the reply is not the frame just written.
        ([], ["ask", "byte", "5", "0x11"], 3, "", "COL"),
    ],
)
def test_local_echo_takes_the_echo_off(sim, flags, args, status, stdout, stderr):
    device = sim(None, *flags)
    shown = run_cli("--port", device.path, "--local-echo", *args)
    assert shown.returncode == status
    assert shown.stdout == stdout
    assert stderr in shown.stderr


@pytest.mark.parametrize(
    "echo, status, stderr",
    [
        # Pieces 2 ms apart, inside the window unless the machine holds the device back.
        pytest.param({"pieces": [1, 2], "gapMs": 2}, 0, "", marks=pytest.mark.timing),
        ({"changeByte": 1}, 3, "COL"),
        ({"cutAfter": 2}, 3, "COL"),
    ],
    ids=["split", "byte-changed", "cut-short"],
)
def test_echo_faults_with_local_echo(sim, echo, status, stderr):
    device = sim({"devices": [{"address": 5, "commands": {"0x10": {"word": 7, "lineEcho": echo}}}]})
    shown = run_cli("--port", device.path, "--local-echo", "--trace", "ask", "word", "5", "0x10")
    assert shown.returncode == status, shown.stderr
    assert stderr in shown.stderr


def test_echo_without_reply_is_silence(sim):
    device = sim({"devices": [{"address": 5, "commands": {"0x10": {"silent": True, "lineEcho": True}}}]})
    shown = run_cli("--port", device.path, "--local-echo", "ask", "word", "5", "0x10")
    assert shown.returncode == 3
    assert "DSC" in shown.stderr
