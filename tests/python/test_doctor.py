"""tarvex doctor against virtual devices and made-up sysfs trees: what it
can and cannot know on a pseudo-terminal, an adapter that echoes, a device
that answers late, the kernel RS-485 mode (through the preload library),
USB adapters with and without a latency timer, permission problems named
from the file, an interrupted run, and the exit status as a health check."""

import json
import os
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

from cli_helpers import fake_rs485_env, payloads, run_cli, stopped
from forked_device import word_reply


def doctor_json(path, *args, env=None):
    shown = run_cli("--port", path, "--json", "doctor", *args, env=env)
    return shown.returncode, json.loads(shown.stdout)


def pty_name(device):
    return os.path.basename(os.path.realpath(device.path))


def test_doctor_on_a_pty_reports_what_it_cannot_know(device):
    shown = run_cli("--port", device.path, "doctor", "--address", "5", "--command", "0x11",
                    "--exchanges", "5")
    assert shown.returncode == 0
    assert "not a serial port" in shown.stdout
    assert "rs485 mode    not supported by the driver" in shown.stdout
    assert "round trips   5 x askByte(0x05, 0x11)" in shown.stdout
    status, document = doctor_json(device.path, "-a", "5", "-c", "0x11", "-n", "5")
    assert status == 0 and "error" not in document
    assert document["driver"] is None and document["usb"] is None
    assert document["latency_timer_ms"] is None
    assert document["low_latency"] == {"set": None, "problem": "not a serial port"}
    assert document["rs485"] == {"access": "unsupported", "mode": None}
    assert document["line_answer"]["echo"] is False
    assert document["line_answer"]["heard"] == "05 11 2a 54 c0"
    trips = document["round_trips"]
    # A loaded machine may make the device miss the window now and then.
    assert len(trips["answered_ms"]) + trips["no_reply"] == 5
    assert sum(bar["count"] for bar in trips["histogram"]) == 5
    # Each run: doctor's own request on the raw line, then the timed ones.
    assert payloads(device) == ["05 11"] * 12


def test_silent_device_fails_the_health_check(device):
    status, document = doctor_json(device.path, "-a", "9", "-n", "3")
    assert status == 3
    assert document["round_trips"]["no_reply"] == 3
    assert document["never_answered"] is True
    assert document["error"]["kind"] == "signal"
    assert any("never answered, not even within 500 ms" in advice for advice in document["advice"])


@pytest.mark.timing
def test_doctor_warns_of_replies_close_to_the_window(sim):
    device = sim({"devices": [{"address": 5, "commands": {"0x10": {"word": 7, "delayMs": 8}}}]})
    status, document = doctor_json(device.path, "-a", "5", "-c", "0x10", "-n", "3")
    trips = document["round_trips"]
    # The device waits 8 ms before it answers: every reply comes, inside the
    # window, unless a loaded machine pushes one past it (hence the marker).
    assert trips["no_reply"] == 0 and len(trips["answered_ms"]) == 3
    assert all(ms >= 8 for ms in trips["answered_ms"])
    assert status == 0
    assert any("close to the 10 ms reply window" in advice for advice in document["advice"])


def test_late_device_is_reported_with_how_late(sim):
    # 30 ms of turnaround: always beyond the window, well within the 200 ms listened.
    device = sim(None, "--line-speed", "115200", "--turnaround-us", "30000")
    status, document = doctor_json(device.path, "-a", "5", "-c", "0x10", "-n", "2")
    assert status == 3
    assert document["never_answered"] is False
    assert document["line_answer"]["reply_ms"] >= 30
    assert document["round_trips"]["no_reply"] == 2
    assert all(ms >= 30 for ms in document["round_trips"]["late_ms"])
    assert any(
        "later than the 10 ms reply window" in advice and "slow" in advice
        for advice in document["advice"]
    )


@pytest.mark.parametrize(
    "description, reply_ms",
    [
        (None, True),  # echo, then the reply
        ({"devices": [{"address": 5, "unknownCommand": {"silent": True}}]}, False),
    ],
    ids=["before-the-reply", "instead-of-a-reply"],
)
def test_echo_is_detected_with_its_fixes(sim, description, reply_ms):
    device = sim(description, "--echo")
    status, document = doctor_json(device.path, "-a", "5", "-c", "0x10", "-n", "3")
    assert status == 3
    assert document["line_answer"]["echo"] is True
    assert (document["line_answer"]["reply_ms"] is not None) == reply_ms
    echo_advice = [advice for advice in document["advice"] if "echoes what it sends" in advice]
    assert len(echo_advice) == 1
    assert ("before the reply" if reply_ms else "instead of a reply") in echo_advice[0]
    assert "echo suppression" in echo_advice[0] and "--local-echo" in echo_advice[0]


def test_echo_with_local_echo_is_healthy(sim):
    device = sim(None, "--echo")
    shown = run_cli("--port", device.path, "--local-echo", "--json", "doctor", "-a", "5", "-c",
                    "0x11", "-n", "3")
    document = json.loads(shown.stdout)
    assert shown.returncode == 0
    assert document["round_trips"]["refusals"] == {}
    assert any("--local-echo is on" in advice for advice in document["advice"])


def make_tty(root, name, driver, usb=None, latency_ms=None):
    """A sysfs tree with the tty `name` behind `driver`; with `usb`, a USB
    device (vendor, product, manufacturer, product name) above it."""
    parent = root / "devices" / ("usb1/1-1" if usb else "platform/serial8250")
    device = parent / "1-1:1.0" / name if usb else parent / name
    device.mkdir(parents=True)
    if usb:
        for file, text in zip(["idVendor", "idProduct", "manufacturer", "product"], usb):
            (parent / file).write_text(text + "\n")
    drivers = root / "bus" / "drivers" / driver
    drivers.mkdir(parents=True)
    (device / "driver").symlink_to(drivers)
    (root / "class" / "tty" / name).mkdir(parents=True)
    (root / "class" / "tty" / name / "device").symlink_to(device)
    if latency_ms is not None:
        timer = root / "bus" / "usb-serial" / "devices" / name
        timer.mkdir(parents=True)
        (timer / "latency_timer").write_text(f"{latency_ms}\n")
        return timer / "latency_timer"
    return None


def test_doctor_tells_how_to_fix_a_slow_latency_timer(device, tmp_path):
    ftdi = ("0403", "6001", "FTDI", "FT232R USB UART")
    timer = make_tty(tmp_path / "sys", pty_name(device), "ftdi_sio", ftdi, 16)
    env = {**os.environ, "TARVEX_SYSFS_ROOT": str(tmp_path / "sys")}
    _, document = doctor_json(device.path, env=env)
    assert document["driver"] == "ftdi_sio"
    assert document["usb"] == {"vendor_id": "0403", "product_id": "6001",
                               "manufacturer": "FTDI", "product": "FT232R USB UART"}
    assert document["latency_timer_ms"] == 16
    assert document["native_uart"] is False
    assert any(f"echo 1 > {timer}" in advice and "16 ms" in advice
               for advice in document["advice"])


@pytest.mark.parametrize("driver", ["cp210x", "ch341", "cdc_acm"])
def test_usb_adapter_without_a_latency_timer_is_described_as_such(device, tmp_path, driver):
    make_tty(tmp_path / "sys", pty_name(device), driver, ("10c4", "ea60", "Silicon Labs", "CP2102"))
    env = {**os.environ, "TARVEX_SYSFS_ROOT": str(tmp_path / "sys")}
    shown = run_cli("--port", device.path, "doctor", env=env)
    assert (f"latency timer none: this USB adapter's driver ({driver}) has no adjustable "
            "latency timer") in shown.stdout
    assert "not a USB serial adapter" not in shown.stdout


@pytest.mark.parametrize(
    "kind, state, line, advice",
    [
        ("settable", None, "rs485 mode    off", "rs485 set --rts-on-send high --rts-after-send low"),
        ("settable", "3 0 1", "rs485 mode    on: RTS high on send, low after; delays 0 ms before, "
         "1 ms after; rx-during-tx off; terminate off", None),
        ("readonly", None, "rs485 mode    readable but not settable: off (the driver has no "
         "RS-485 mode)", "automatic direction control"),
    ],
    ids=["off", "on", "read-only"],
)
def test_native_uart_rs485_state(device, tmp_path, kind, state, line, advice):
    make_tty(tmp_path / "sys", pty_name(device), "serial8250")
    env = {**fake_rs485_env(tmp_path, kind), "TARVEX_SYSFS_ROOT": str(tmp_path / "sys")}
    if state:
        (tmp_path / "rs485.state").write_text(state + "\n")
    shown = run_cli("--port", device.path, "doctor", env=env)
    assert shown.returncode == 0
    assert "USB adapter   none (a native UART)" in shown.stdout
    assert line in shown.stdout
    uart_advice = [text for text in shown.stdout.splitlines() if "on a native UART" in text]
    assert (advice is None) == (not uart_advice)
    if advice:
        assert advice in uart_advice[0]
    # Asking changed nothing: an off mode was set off again, or not set at all.
    log = tmp_path / "rs485.log"
    assert not log.exists() or log.read_text() == "set 0 0 0 kept 0 0 0\n"


def test_echo_advice_names_rx_during_tx_when_the_mode_receives_while_sending(sim, tmp_path):
    device = sim(None, "--echo")
    env = fake_rs485_env(tmp_path, "settable")
    (tmp_path / "rs485.state").write_text("13 0 0\n")
    shown = run_cli("--port", device.path, "doctor", "-a", "5", "-n", "2", env=env)
    assert f"tarvex --port {device.path} rs485 set --rx-during-tx off" in shown.stdout


def test_doctor_on_a_missing_port_still_reports_and_exits_4(tmp_path):
    shown = run_cli("--port", str(tmp_path / "absent"), "doctor")
    assert shown.returncode == 4
    assert "usable        no: No such file or directory" in shown.stdout
    assert "driver        none: the port does not exist" in shown.stdout
    assert "there is no such port" in shown.stdout
    assert "no problems found" not in shown.stdout
    # With --json the report carries the failure as every command's errors do.
    status, document = doctor_json(str(tmp_path / "absent"))
    assert status == 4
    assert document["error"] == {"kind": "system",
                                 "message": f"{tmp_path / 'absent'}: No such file or directory"}


def test_port_that_is_not_a_terminal_never_ends_in_no_problems(tmp_path):
    plain = tmp_path / "plain"
    plain.write_text("")
    shown = run_cli("--port", str(plain), "doctor")
    assert shown.returncode == 4
    assert "the port cannot be used: Device file is neither tty" in shown.stdout
    assert "no problems found" not in shown.stdout


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to open as another user")


@needs_root
@pytest.mark.parametrize(
    "group, mode, ls, says, not_said",
    [
        (20, 0o660, "crw-rw----", "sudo usermod -aG dialout $USER", "udev rule"),
        (0, 0o600, "crw-------", "its group may not read and write it", "usermod"),
        (0, 0o660, "crw-rw----", "rather than joining the group root", "usermod"),
    ],
)
def test_permission_problem_names_owner_group_and_mode(device, group, mode, ls, says, not_said):
    os.chown(device.path, 0, group)
    os.chmod(device.path, mode)
    shown = run_cli("--port", device.path, "doctor", as_nobody=True)
    assert shown.returncode == 4
    group_name = "dialout" if group == 20 else "root"
    facts = f"you may not open {device.path} (owner root, group {group_name}, mode {ls})"
    advice = [line for line in shown.stdout.splitlines() if facts in line]
    assert len(advice) == 1
    assert says in advice[0] and not_said not in advice[0]
    assert f"permissions   owner root, group {group_name}, {ls}" in shown.stdout


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_interrupted_doctor_exits_130_with_what_it_measured(device, stop):
    # Stop it once the timed exchanges are under way.
    status, out, _ = stopped(device, ["--json", "doctor", "-a", "5", "-c", "0x11", "-n", "100000"],
                             lambda tool: len(device.trace()) >= 20, stop)
    assert status == 130
    document = json.loads(out)
    assert document["interrupted"] is True
    assert document["port_problem"] == ""
    trips = document["round_trips"]
    assert 19 <= trips["exchanges"] < 100000
    assert len(trips["answered_ms"]) + trips["no_reply"] == trips["exchanges"]


def late_by_250_ms(index, command):
    return [(0.25, word_reply(command))]


@pytest.mark.timing
def test_a_device_that_always_answers_late_never_passes(forked):
    # The device plays every reply 250 ms late, in order: a reply that is
    # timed against a later request would read as early, or as in time.
    device = forked(late_by_250_ms)
    status, document = doctor_json(device.path, "-a", "5", "-k", "word", "-c", "0x10", "-n", "4")
    assert status == 3
    assert document["error"]["kind"] == "signal"
    assert document["line_answer"]["reply_ms"] >= 250
    trips = document["round_trips"]
    assert trips["answered_ms"] == []
    assert trips["no_reply"] == 4
    assert len(trips["late_ms"]) == 4 and all(ms >= 250 for ms in trips["late_ms"])
    assert any("answers after 250 ms" in advice or "answers after 25" in advice
               for advice in document["advice"])


@pytest.mark.timing
def test_round_trips_after_broken_replies_start_at_their_own_request(sim):
    # EER and DSC now and then; the device itself answers at once. Timed
    # with the quiet wait after each failure, the trip that followed it
    # took 10 ms or more; a busy machine may slow one now and then.
    device = sim(None, "--fault-rate", "0.3", "--seed", "4")
    status, document = doctor_json(device.path, "-a", "5", "-c", "0x11", "-n", "100")
    assert status == 0
    trips = document["round_trips"]
    failures = trips["broken"] + trips["no_reply"]
    assert trips["broken"] > 0 and trips["no_reply"] > 0
    slow = [ms for ms in trips["answered_ms"] if ms >= 8]
    assert len(slow) < failures / 4, slow


def test_local_echo_on_a_line_that_does_not_echo_fails(device):
    shown = run_cli("--port", device.path, "--local-echo", "doctor", "-a", "5", "-c", "0x11",
                    "-n", "3")
    assert shown.returncode == 3
    assert "usable        yes" in shown.stdout
    assert "does not echo what it sends, but --local-echo is on" in shown.stdout
    assert "drop --local-echo" in shown.stderr
    status, document = doctor_json(device.path, "-a", "5", "-n", "3")
    assert status == 0


def make_serial_base_tty(root, name, driver):
    """A sysfs tree as Linux 6.5 and later lay out a board's UART: the tty's
    device is a port on the serial-base bus (driver "port"), under a
    controller on it (driver "ctrl"), under the UART's own device."""
    uart = root / "devices" / "platform" / "soc" / "fe201000.serial"
    controller = uart / "fe201000.serial:0"
    port = controller / "fe201000.serial:0.0"
    (port / "tty" / name).mkdir(parents=True)
    buses = root / "bus"
    for device, bus, bound in [(uart, "platform", driver), (controller, "serial-base", "ctrl"),
                               (port, "serial-base", "port")]:
        (buses / bus / "drivers" / bound).mkdir(parents=True, exist_ok=True)
        (device / "subsystem").symlink_to(os.path.relpath(buses / bus, device))
        (device / "driver").symlink_to(os.path.relpath(buses / bus / "drivers" / bound, device))
    (root / "class" / "tty" / name).mkdir(parents=True)
    (root / "class" / "tty" / name / "device").symlink_to(os.path.relpath(port, root / "class" / "tty" / name))


@pytest.mark.parametrize("shape, driver", [
    ("tty's own device", "serial8250"),
    ("serial-base bus", "serial8250"),
    ("serial-base bus", "uart-pl011"),
])
def test_doctor_names_a_native_uarts_own_driver(device, tmp_path, shape, driver):
    root = tmp_path / "sys"
    if shape == "serial-base bus":
        make_serial_base_tty(root, pty_name(device), driver)
    else:
        make_tty(root, pty_name(device), driver)
    env = {**os.environ, "TARVEX_SYSFS_ROOT": str(root)}
    _, document = doctor_json(device.path, env=env)
    assert document["driver"] == driver
    assert document["native_uart"] is True


@pytest.fixture
def holders():
    """holders(path, n): n processes that hold `path` open until the test ends."""
    started = []

    def hold(path, count):
        for _ in range(count):
            # O_NOCTTY: a terminal opened without it may become this
            # process's controlling terminal, whose hangup would end the run.
            held = os.open(path, os.O_RDONLY | os.O_NOCTTY)
            try:
                started.append(subprocess.Popen(["sleep", "60"], stdin=held))
            finally:
                os.close(held)
        return [process.pid for process in started]

    yield hold
    for process in started:
        process.kill()
        process.wait()


def test_a_port_that_is_no_terminal_says_so_first_and_nothing_of_serial_ports(holders):
    holders("/dev/null", 5)
    shown = run_cli("--port", "/dev/null", "doctor")
    assert shown.returncode == 4
    lines = shown.stdout.splitlines()
    assert lines[:2] == ["port          /dev/null",
                         "kind          a character device of class mem, not a terminal"]
    assert not any(line.startswith(("driver", "latency timer", "rs485 mode")) for line in lines)
    held = next(line for line in lines if line.startswith("held open by  "))
    # Three named, the rest counted; a user who is not root is also told how
    # many processes it could not look into.
    named, more = held.split(" and ", 1)
    assert named.count("(") == 3 and more.split()[1] == "more", held
    advice = lines[lines.index("advice:") + 1:]
    assert advice == ["  - the port cannot be used: Device file is neither tty nor legacy rs485 "
                      "device: /dev/null is a character device of class mem, not a terminal; give "
                      "--port a serial port, such as /dev/ttyUSB0 or /dev/ttyAMA0, or the "
                      "pseudo-terminal tarvex-sim prints"]
    status, document = doctor_json("/dev/null")
    assert (document["kind"], document["what"]) == (
        "not_terminal", "a character device of class mem, not a terminal")
    assert len(document["holders"]) >= 5


def test_many_holders_of_a_pty_are_named_a_few_and_counted(device, holders):
    pids = holders(device.path, 5)
    shown = run_cli("--port", device.path, "doctor")
    lines = shown.stdout.splitlines()
    assert lines[1] == "kind          a pseudo-terminal (as tarvex-sim plays on)"
    named = [line for line in lines if "has the port open; expected if it plays" in line]
    assert len(named) == 3
    # The simulator and the five sleepers.
    assert f"  - {len(pids) + 1 - 3} more processes have the port open (--json lists them all)" in lines
    _, document = doctor_json(device.path)
    assert set(pids) <= {holder["pid"] for holder in document["holders"]}


@needs_root
@pytest.mark.parametrize("shape, says, not_said", [
    ("pseudo-terminal", "a pseudo-terminal is its maker's: run as root, or have its program share "
                        "it with a group of yours (tarvex-sim --group NAME)", "udev"),
    ("serial port", 'a udev rule gives it a group that may: KERNEL==', "tarvex-sim --group"),
])
def test_permission_advice_fits_the_kind_of_port(device, shape, says, not_said):
    os.chown(device.path, 0, 0)
    os.chmod(device.path, 0o600)
    env = None
    if shape == "serial port":
        # Where nobody may read it: pytest's own directories are root's alone.
        with tempfile.TemporaryDirectory() as readable:
            os.chmod(readable, 0o755)
            make_tty(Path(readable) / "sys", pty_name(device), "serial8250")
            env = {**os.environ, "TARVEX_SYSFS_ROOT": str(Path(readable) / "sys")}
            shown = run_cli("--port", device.path, "doctor", env=env, as_nobody=True)
    else:
        shown = run_cli("--port", device.path, "doctor", as_nobody=True)
    assert shown.returncode == 4
    advice = [line for line in shown.stdout.splitlines() if "you may not open" in line]
    assert len(advice) == 1
    assert says in advice[0] and not_said not in advice[0]
