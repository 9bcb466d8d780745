"""Live capture in Wireshark: the extcap helper speaks the options Wireshark
calls it with, and Debian's tshark, with the helper in the folder it starts
helpers from, lists the bus and decodes what the simulator's tap carries."""

import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

import pytest

import tarvex
from cli_helpers import RUN_LIMIT_S, machine_program_env, run_wireshark_tool
from tarvex_sim.launcher import Simulator

HELPER = os.environ["TARVEX_EXTCAP"]
DISSECTOR = os.environ["TARVEX_DISSECTOR"]
DEVICES = {"devices": [{"address": 5, "commands": {"16": {"word": 17459}}}]}


def helper(*args, ports=""):
    return subprocess.run([HELPER, *args], capture_output=True, text=True, timeout=RUN_LIMIT_S,
                          env={**os.environ, "TARVEX_EXTCAP_PORTS": ports}, check=False)


def test_interfaces_name_the_ports_given_beside_the_machines():
    shown = helper("--extcap-interfaces", "--extcap-version=4.0", ports="/dev/pts/90:/dev/pts/91")
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0].startswith("extcap {version=")
    assert lines[-2:] == ["interface {value=tarvex/dev/pts/90}{display=tarvex RS-485 bus on /dev/pts/90}",
                          "interface {value=tarvex/dev/pts/91}{display=tarvex RS-485 bus on /dev/pts/91}"]


@pytest.mark.parametrize("ask, said", [
    ("--extcap-dlts", ["dlt {number=150}{name=USER3}{display=tarvex RS-485 bus frames}"]),
    ("--extcap-config", [
        "arg {number=0}{call=--speed}{display=Line speed}{tooltip=The bus's speed in kbit/s}"
        "{type=selector}{required=true}",
        "value {arg=0}{value=115}{display=115.2 kbit/s}{default=true}",
        "value {arg=0}{value=230}{display=230.4 kbit/s}",
        "value {arg=0}{value=460}{display=460.8 kbit/s}",
        "value {arg=0}{value=921}{display=921.6 kbit/s}",
    ]),
])
def test_link_type_and_speed_setting(ask, said):
    shown = helper(ask, "--extcap-interface", "tarvex/dev/ttyUSB0")
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines() == said


@pytest.mark.parametrize("args, says", [
    (["--extcap-dlts", "--extcap-interface", "eth0"], "not a tarvex interface: 'eth0'"),
    (["--capture", "--extcap-interface", "tarvex/dev/ttyUSB0"], "--capture needs --fifo"),
    (["--capture", "--extcap-interface", "tarvex/dev/ttyUSB0", "--fifo", "/dev/null", "--speed", "300"],
     "unsupported speed 300"),
    (["--capture", "--extcap-interface", "tarvex/nonexistent", "--fifo", "/dev/null"], "No such file"),
])
def test_bad_calls_get_a_clear_error(args, says):
    shown = helper(*args)
    assert shown.returncode == 1
    assert says in shown.stderr


@pytest.fixture
def installed():
    """The helper where Wireshark 4.0 looks for extcap helpers (it reads no
    other folder), under a name of this run's own; removed after."""
    folder = Path(run_wireshark_tool("tshark", "-G", "folders").stdout.split("Extcap path:")[1]
                  .splitlines()[0].strip())
    if not os.access(folder, os.W_OK):
        pytest.skip(f"Wireshark 4.0 runs extcap helpers only from {folder}, "
                    "where this user may not write")
    path = folder / f"tarvex-extcap-test-{os.getpid()}"
    shutil.copy(HELPER, path)
    yield path
    path.unlink()


@pytest.mark.timing
def test_tshark_captures_the_simulators_tap_live(tmp_path, installed):
    simulator = Simulator.start(tmp_path, DEVICES, tap=True)
    interface = "tarvex" + simulator.tap
    # As run_wireshark_tool runs tshark, with the tap among the ports.
    env = {**machine_program_env(), "TARVEX_EXTCAP_PORTS": simulator.tap}
    try:
        listed = subprocess.run(["tshark", "-D"], capture_output=True, text=True, env=env,
                                timeout=RUN_LIMIT_S, check=False)
        assert f"{interface} (tarvex RS-485 bus on {simulator.tap})" in listed.stdout

        def ask():
            time.sleep(1.5)  # tshark has started the helper by then
            bus = tarvex.RS485(simulator.path, 115)
            for _ in range(3):
                bus.askWord(5, 0x10)
                time.sleep(0.1)

        client = threading.Thread(target=ask)
        client.start()
        shown = subprocess.run(
            ["tshark", "-i", interface, "-a", "duration:3", "-X", f"lua_script:{DISSECTOR}",
             "-T", "fields", "-e", "tarvex.kind", "-e", "tarvex.address", "-e", "tarvex.data"],
            capture_output=True, text=True, env=env, timeout=RUN_LIMIT_S, check=False)
        client.join()
    finally:
        simulator.stop()
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.splitlines() == ["request\t5\t", "data reply\t5\t33 44"] * 3
