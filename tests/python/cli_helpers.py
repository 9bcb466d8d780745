"""Running the built programs in the tests: a finished run of tarvex or
tarvex-sim, a run of tarvex stopped by a signal, the requests a device
received, the examples of a help text, the environment that fakes a
UART's RS-485 mode on a pty, and a copy of a program that nobody may run."""

import atexit
import os
import shlex
import shutil
import subprocess
import tempfile
import time

import pytest

# A safety net against a hung program, far above any run's real length.
RUN_LIMIT_S = 60


def run_program(program, *args, env=None, as_nobody=False):
    """Runs the program named by the variable `program` (TARVEX_CLI,
    TARVEX_SIM) to its end; with `as_nobody`, a copy of it as the user
    nobody (see copy_nobody_may_run)."""
    # Supplementary groups too: root's would let nobody in.
    who = {"user": "nobody", "group": "nogroup", "extra_groups": []} if as_nobody else {}
    return subprocess.run(
        [copy_nobody_may_run(program) if as_nobody else os.environ[program], *args],
        capture_output=True,
        text=True,
        errors="replace",  # a path in a message need not be UTF-8
        env=env,
        **who,
        timeout=RUN_LIMIT_S,
        check=False,
    )


# The copies made for nobody, by the program they copy (None: nobody
# cannot run even a copy), each removed when the tests end.
NOBODY_COPIES = {}


def copy_nobody_may_run(program):
    """The path of a copy of the program named by the variable `program`, in
    a directory of its own under /tmp that any user may enter: the build
    tree may lie where only its owner may go (a home directory, a directory
    made by mktemp -d). Skips the test, saying why, when nobody cannot run
    even the copy."""
    original = os.environ[program]
    if original not in NOBODY_COPIES:
        directory = tempfile.mkdtemp(prefix="tarvex-for-nobody-", dir="/tmp")
        atexit.register(shutil.rmtree, directory, True)
        os.chmod(directory, 0o755)
        copy = shutil.copy(original, directory)
        os.chmod(copy, 0o755)
        try:
            subprocess.run([copy, "--version"], user="nobody", group="nogroup", extra_groups=[],
                           capture_output=True, timeout=RUN_LIMIT_S, check=True)
        except (OSError, subprocess.SubprocessError):
            copy = None
        NOBODY_COPIES[original] = copy
    if NOBODY_COPIES[original] is None:
        pytest.skip(f"the user nobody cannot run a copy of {original} in /tmp")
    return NOBODY_COPIES[original]


def help_examples(text):
    """Each example under "Examples...:" of a help text as (command line,
    what it runs against): the heading's words and the example's # comment."""
    heading, body = text.split("Examples", 1)[1].split("\n", 1)
    found = []
    for line in body.split("\n\n", 1)[0].splitlines():
        command, _, comment = line.partition("#")
        found.append((shlex.split(command), heading + " " + comment))
    return found


def run_cli(*args, env=None, as_nobody=False):
    return run_program("TARVEX_CLI", *args, env=env, as_nobody=as_nobody)


def stopped(device, args, started, stop):
    """Runs the tool on `device` with `args`, sends `stop` once `started()`
    holds, and returns the finished process and its output."""
    with subprocess.Popen(
        [os.environ["TARVEX_CLI"], "--port", device.path, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    ) as tool:
        try:
            deadline = time.monotonic() + RUN_LIMIT_S
            while not started(tool) and time.monotonic() < deadline:
                time.sleep(0.01)
            tool.send_signal(stop)
            stdout, stderr = tool.communicate(timeout=RUN_LIMIT_S)
        finally:
            if tool.poll() is None:
                tool.kill()
    return tool.returncode, stdout, stderr


def payloads(device):
    return [record["payload"] for record in device.trace()]


def fake_rs485_env(tmp_path, kind, supported=None):
    """The environment that makes the pty answer like a UART driver with an
    RS-485 mode ("settable") or one that only reports it ("readonly"); the
    mode lives in tmp_path/rs485.state, every set is logged in rs485.log."""
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), os.environ["TARVEX_FAKE_RS485_LIB"]]))
    env = {
        **os.environ,
        "LD_PRELOAD": preload,
        "TARVEX_FAKE_RS485": kind,
        "TARVEX_FAKE_RS485_STATE": str(tmp_path / "rs485.state"),
        "TARVEX_FAKE_RS485_LOG": str(tmp_path / "rs485.log"),
    }
    if supported is not None:
        env["TARVEX_FAKE_RS485_SUPPORTED"] = supported
    return env


def machine_program_env():
    """The environment for one of the machine's own programs (a compiler,
    groff, tshark): without the sanitizer runtime that a sanitizer build's
    test run preloads into every process, which those programs were not
    built for (capinfos then never ends, troff aborts)."""
    return {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


def run_wireshark_tool(*args):
    """Runs tshark or capinfos as a user would (see machine_program_env)."""
    return subprocess.run(list(args), capture_output=True, text=True, timeout=RUN_LIMIT_S,
                          env=machine_program_env())
