"""tarvex-gateway's configuration: every fault reported as
file:line:column: message with exit 2 before anything is opened, and the
--check, --once, --version and --help modes."""

import json
import os
import subprocess

import pytest

GOOD = """
[gateway]
name = "rack1"

[[bus]]
name = "bus1"
port = "PORT"

  [[bus.device]]
  name = "boiler"
  address = 5

    [[bus.device.point]]
    name = "temperature"
    kind = "word"
    command = 0x10
    interval_ms = 1000
    scale = 0.1
    unit = "°C"

    [[bus.device.command]]
    name = "pump"
    kind = "byte"
    command = 0x21
    min = 0
    max = 1
"""


def run_gateway(*args, timeout=20):
    return subprocess.run(
        [os.environ["TARVEX_GATEWAY"], *args],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def with_change(old, new):
    assert old in GOOD
    return GOOD.replace(old, new, 1)


def fast_points(count, bus_line=""):
    """GOOD with `count` word points polled every millisecond."""
    points = "".join(f'    [[bus.device.point]]\n    name = "p{n}"\n    kind = "word"\n'
                     f'    command = {n}\n    interval_ms = 1\n\n' for n in range(count - 1))
    return (with_change("interval_ms = 1000", "interval_ms = 1")
            .replace('port = "PORT"', f'port = "PORT"\n{bus_line}')
            .replace("    [[bus.device.command]]", points + "    [[bus.device.command]]"))


BUS2 = """
[[bus]]
name = "bus2"
port = "PORT"
"""

HOME_ASSISTANT = "\n[mqtt]\nhomeassistant = true\n"

# (case, configuration text, line:column, message)
BAD_CONFIGS = [
    ("syntax", with_change('name = "rack1"', 'name = "rack1'), "3:14", "Error while parsing string"),
    ("unknown key", with_change("address = 5", "address = 5\n  adress = 6"), "12:3",
     "unknown key 'adress' in a device of bus \"bus1\""),
    ("unknown table", GOOD + "\n[mqt]\nhost = \"x\"\n", "28:2", "unknown key 'mqt' in the file"),
    ("wrong type", with_change("address = 5", 'address = "5"'), "11:13",
     "'address' in a device of bus \"bus1\" must be an integer (numbers are written without quotes)"),
    ("address out of range", with_change("address = 5", "address = 256"), "11:13",
     "'address' in a device of bus \"bus1\" must be from 0 to 255, not 256"),
    ("command out of range", with_change("command = 0x10", "command = 0x100"), "16:15",
     "'command' in a point of device \"boiler\" must be from 0 to 255, not 256"),
    ("unknown kind", with_change('kind = "word"', 'kind = "float"'), "15:12",
     "'kind' of a point must be byte, word, long or data, not \"float\""),
    ("duplicate point", with_change('    [[bus.device.command]]',
                                    '    [[bus.device.point]]\n    name = "temperature"\n'
                                    '    kind = "byte"\n    command = 1\n\n    [[bus.device.command]]'),
     "22:12", "device \"boiler\" has a second point or command named \"temperature\""),
    ("duplicate address", GOOD.replace('  [[bus.device]]\n  name = "boiler"',
                                       '  [[bus.device]]\n  name = "other"\n  address = 5\n\n'
                                       '  [[bus.device]]\n  name = "boiler"'),
     "15:13", "devices \"other\" and \"boiler\" of bus \"bus1\" have the same address 5"),
    ("two buses on one port", GOOD + BUS2, "30:8",
     "buses \"bus1\" and \"bus2\" use the same port PORT; one port has one owner"),
    ("interval under the line", with_change("interval_ms = 1000", "interval_ms = 0"), "17:19",
     "'interval_ms' in a point of device \"boiler\" must be from 1 to 86400000, not 0"),
    ("bus over its line time", fast_points(3),
     "5:1", "the points of bus \"bus1\" need 2607 ms of line time per second at 115.2 kbit/s"),
    # 240 runs the line at 230.4 kbit/s, and is counted so.
    ("speed in the band of 230", fast_points(3, "speed = 240"),
     "5:1", "the points of bus \"bus1\" need 1305 ms of line time per second at 230.4 kbit/s"),
    # The device answers in far less than its interval, but each poll that
    # gets no answer holds the line for the window and the quiet wait.
    ("absent device over the line time", with_change('port = "PORT"', 'port = "PORT"\n'
                                                     "quiet_after_dsc_ms = 2000"),
     "5:1", "the points of bus \"bus1\" need 2010 ms of line time per second at 115.2 kbit/s"),
    ("reply header", with_change('port = "PORT"', 'port = "PORT"\nreply_header = "loose"'),
     "8:16", "'reply_header' of bus \"bus1\" must be \"strict\" or \"lenient\", not \"loose\""),
    ("bad speed", with_change('port = "PORT"', 'port = "PORT"\nspeed = 9600'), "8:9",
     "'speed' of bus \"bus1\" must be 115, 230, 460 or 921 (kbit/s)"),
    ("min above max", with_change("min = 0\n    max = 1", "min = 1\n    max = 0"), "26:11",
     "'max' of command \"pump\" is below its 'min'"),
    ("argument range past the kind", with_change("max = 1", "max = 256"), "26:11",
     "'max' in a command of device \"boiler\" must be from -128 to 255, not 256"),
    ("name that cannot be a topic level", with_change('name = "boiler"', 'name = "boil/er"'),
     "10:10", "a device name \"boil/er\" must be 1 to 64 letters, digits, '_', '-' or '.'"),
    ("name with a control character", with_change('name = "boiler"', 'name = "boi\\u0000ler"'),
     "10:10", "a device name \"boi\\u0000ler\" must be 1 to 64 letters, digits, '_', '-' or '.'"),
    ("unknown key with a control character",
     with_change("address = 5", 'address = 5\n  "ad\\u0007ress" = 6'), "12:3",
     "unknown key 'ad\\u0007ress' in a device of bus \"bus1\""),
    ("scale past the largest number", with_change("scale = 0.1", "scale = 1e308"), "18:13",
     "the values of point \"temperature\" overflow: raw -32768 * 1e+308 is beyond the largest "
     "number a reading holds (about 1.8e308); make 'scale' smaller"),
    ("offset past the largest number",
     with_change("scale = 0.1", "scale = 1e303\n    offset = 1.7e308"), "19:14",
     "the values of point \"temperature\" overflow: raw 65535 * 1e+303 + 1.7e+308 is beyond "
     "the largest number a reading holds (about 1.8e308); make 'offset' smaller"),
    ("tls_ca missing", GOOD + '\n[mqtt]\ntls_ca = "/nonexistent/ca.pem"\n', "29:10",
     "'tls_ca' in [mqtt]: cannot read /nonexistent/ca.pem: No such file or directory"),
    ("tls_key missing", GOOD + '\n[mqtt]\ntls_ca = "/etc/passwd"\ntls_cert = "/etc/passwd"\n'
     'tls_key = "/nonexistent/key.pem"\n', "31:11",
     "'tls_key' in [mqtt]: cannot read /nonexistent/key.pem: No such file or directory"),
    ("password_file missing", GOOD + '\n[mqtt]\nusername = "u"\npassword_file = "/none"\n',
     "30:17", "'password_file' in [mqtt]: cannot read /none: No such file or directory"),
    ("no bus", '[gateway]\nname = "x"\n', "1:1", "the configuration needs at least one [[bus]]"),
    ("mqtt qos", GOOD + '\n[mqtt]\nqos = 3\n', "29:7", "'qos' in [mqtt] must be from 0 to 2, not 3"),
    ("password file without user", GOOD + '\n[mqtt]\npassword_file = "/x"\n', "29:17",
     "'password_file' in [mqtt] needs 'username'"),
    ("mqtt queue limit of nothing", GOOD + '\n[mqtt]\nqueue_limit = 0\n', "29:15",
     "'queue_limit' in [mqtt] must be from 1 to 10000000, not 0"),
    ("home assistant ids of two points meet",
     with_change('    [[bus.device.command]]',
                 "".join(f'    [[bus.device.point]]\n    name = "{name}"\n    kind = "byte"\n'
                         f'    command = 1\n\n' for name in ("a.b", "a_b"))
                 + '    [[bus.device.command]]') + HOME_ASSISTANT, "27:12",
     'points or commands "bus1/boiler/a.b" and "bus1/boiler/a_b" get the same Home Assistant '
     "id tarvex_rack1_bus1_boiler_a_b"),
    ("home assistant ids of two devices on two buses meet",
     GOOD.replace('name = "bus1"', 'name = "x_y"').replace('name = "boiler"', 'name = "a.b"')
     + '\n[[bus]]\nname = "x"\nport = "/dev/null"\n[[bus.device]]\nname = "y_a.b"\n'
       'address = 1\n' + HOME_ASSISTANT, "32:8",
     'devices "x_y/a.b" and "x/y_a.b" get the same Home Assistant id tarvex_rack1_x_y_a_b'),
    ("home assistant class in capitals",
     with_change('unit = "°C"', 'unit = "°C"\n    device_class = "Temperature"'), "20:20",
     "'device_class' of a point is a Home Assistant device class in lower case"),
    ("home assistant state class unknown",
     with_change('unit = "°C"', 'unit = "°C"\n    state_class = "rising"'), "20:19",
     "'state_class' of a point must be measurement, total, total_increasing or \"\" (none)"),
    ("prometheus listen", GOOD + '\n[prometheus]\nlisten = "9485"\n', "29:10",
     "'listen' in [prometheus] must be HOST:"),
]


@pytest.mark.parametrize(
    "text, place, message", [case[1:] for case in BAD_CONFIGS], ids=[case[0] for case in BAD_CONFIGS]
)
def test_bad_configuration_is_refused_with_its_place_and_nothing_opened(
    tmp_path, sim, text, place, message
):
    device = sim()
    path = tmp_path / "gateway.toml"
    path.write_text(text.replace("PORT", device.path), encoding="utf-8")
    for mode in ([], ["--check"], ["--once"]):
        result = run_gateway("--config", str(path), *mode)
        assert result.returncode == 2, result.stderr
        line = result.stderr.splitlines()[0]
        expected = f"{path}:{place}: {message}".replace("PORT", device.path)
        assert line.startswith(expected), line
        assert result.stdout == ""
    assert device.trace() == []


def test_home_assistant_ids_only_matter_with_home_assistant(tmp_path):
    clash = [case[1] for case in BAD_CONFIGS if case[0].startswith("home assistant ids")]
    for number, text in enumerate(clash):
        path = tmp_path / f"gateway{number}.toml"
        path.write_text(text.replace(HOME_ASSISTANT, "").replace("PORT", "/dev/null-bus"),
                        encoding="utf-8")
        result = run_gateway("--config", str(path), "--check")
        assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("mode, refused", [(0o644, True), (0o604, True), (0o640, False),
                                           (0o600, False)])
def test_password_file_readable_by_every_user_is_refused(tmp_path, mode, refused):
    password = tmp_path / "mqtt.pass"
    password.write_text("secret\n", encoding="utf-8")
    password.chmod(mode)
    path = tmp_path / "gateway.toml"
    path.write_text(GOOD.replace("PORT", "/dev/null-bus") + f'\n[mqtt]\nusername = "gw"\n'
                    f'password_file = "{password}"\n', encoding="utf-8")
    result = run_gateway("--config", str(path), "--check")
    if refused:
        assert result.returncode == 2
        assert result.stderr == (f"{path}:30:17: password_file {password} can be read by every "
                                 f"user (mode {mode:04o}): chmod o-r it\n")
    else:
        assert result.returncode == 0, result.stderr
    assert "secret" not in result.stderr + result.stdout


def test_unreadable_configuration_is_refused(tmp_path):
    result = run_gateway("--config", str(tmp_path / "missing.toml"))
    assert result.returncode == 2
    assert result.stderr.startswith(f"{tmp_path / 'missing.toml'}: cannot read configuration")


def test_check_accepts_a_good_file_and_opens_nothing(tmp_path, sim):
    device = sim()
    path = tmp_path / "gateway.toml"
    path.write_text(GOOD.replace("PORT", device.path), encoding="utf-8")
    result = run_gateway("--config", str(path), "--check")
    assert result.returncode == 0, result.stderr
    assert "gateway rack1, 1 bus, 1 device, 1 point, 1 command" in result.stdout
    assert device.trace() == []


@pytest.mark.parametrize("text", [
    # Twice the line time at 115.2 kbit/s, 87 % of it at 230.4.
    fast_points(2, "speed = 240"),
    # An absent device is asked once a second, not every millisecond.
    fast_points(1, "quiet_after_dsc_ms = 900"),
], ids=["speed in the band of 230", "absent device asked at its offline interval"])
def test_check_counts_the_line_as_the_library_runs_it(tmp_path, text):
    path = tmp_path / "gateway.toml"
    path.write_text(text.replace("PORT", str(tmp_path / "bus")), encoding="utf-8")
    result = run_gateway("--config", str(path), "--check")
    assert result.returncode == 0, result.stderr


def test_example_configuration_passes_the_check():
    example = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "gateway.toml")
    assert run_gateway("--config", example, "--check").returncode == 0


@pytest.mark.parametrize("flag, expected", [("--version", "0.1.0"), ("--help", "--once")])
def test_version_and_help(flag, expected):
    result = run_gateway(flag)
    assert result.returncode == 0
    assert expected in result.stdout


def once_config(port):
    return f"""
[gateway]
name = "rack1"
[[bus]]
name = "bus1"
port = "{port}"
[[bus.device]]
name = "thermo"
address = 5
[[bus.device.point]]
name = "temperature"
kind = "word"
command = 0x10
scale = 0.01
offset = -20
unit = "°C"
[[bus.device.point]]
name = "level"
kind = "byte"
command = 0x11
[[bus.device.point]]
name = "drift"
kind = "long"
command = 0x12
[[bus.device.point]]
name = "label"
kind = "data"
command = 0x13
[[bus.device]]
name = "absent"
address = 7
[[bus.device.point]]
name = "silence"
kind = "word"
command = 0x10
"""


def test_once_polls_every_point_and_prints_json_lines(tmp_path, sim):
    device = sim()
    path = tmp_path / "gateway.toml"
    path.write_text(once_config(device.path), encoding="utf-8")
    result = run_gateway("--config", str(path), "--once")
    # The absent device makes it exit 3, as a refused request does in tarvex.
    assert result.returncode == 3, result.stderr
    readings = [json.loads(line) for line in result.stdout.splitlines()]
    for reading in readings:
        assert reading.pop("time").endswith("Z")
    assert readings == [
        # The built-in device: word 17459, byte 42, long -2, data "Hello".
        {"bus": "bus1", "device": "thermo", "point": "temperature", "value": 154.59,
         "raw": 17459, "unit": "°C"},
        {"bus": "bus1", "device": "thermo", "point": "level", "value": 42, "raw": 42, "unit": ""},
        {"bus": "bus1", "device": "thermo", "point": "drift", "value": -2, "raw": -2, "unit": ""},
        {"bus": "bus1", "device": "thermo", "point": "label", "value": "48 65 6c 6c 6f",
         "raw": "48 65 6c 6c 6f", "unit": ""},
        {"bus": "bus1", "device": "absent", "point": "silence", "error": "DSC", "unit": ""},
    ]
    # One retry for the silent device: two requests 07 10 on the wire.
    payloads = [record["payload"] for record in device.trace()]
    assert payloads == ["05 10", "05 11", "05 12", "05 13", "07 10", "07 10"]


def test_once_reports_a_missing_port(tmp_path):
    path = tmp_path / "gateway.toml"
    path.write_text(once_config(tmp_path / "nothing"), encoding="utf-8")
    result = run_gateway("--config", str(path), "--once")
    assert result.returncode == 4
    first = json.loads(result.stdout.splitlines()[0])
    assert first["error"] == "No such file or directory"


def test_once_polls_four_buses_side_by_side(tmp_path, sim):
    # Each bus has a thread of its own; the readings come in the order of
    # the file all the same.
    devices = [sim() for _ in range(4)]
    text = "".join(f"""
[[bus]]
name = "bus{n}"
port = "{device.path}"
[[bus.device]]
name = "thermo"
address = 5
[[bus.device.point]]
name = "level"
kind = "byte"
command = 0x11
""" for n, device in enumerate(devices))
    path = tmp_path / "gateway.toml"
    path.write_text(text, encoding="utf-8")
    result = run_gateway("--config", str(path), "--once")
    assert result.returncode == 0, result.stderr
    readings = [json.loads(line) for line in result.stdout.splitlines()]
    assert [(reading["bus"], reading["value"]) for reading in readings] == [
        ("bus0", 42), ("bus1", 42), ("bus2", 42), ("bus3", 42)]


def test_configuration_is_required_to_run():
    result = run_gateway()
    assert result.returncode == 2
    assert result.stderr.startswith("tarvex-gateway: --config is required.")


NO_DEVICES = """
[gateway]
name = "rack1"

[[bus]]
name = "empty"
port = "PORT"
"""


@pytest.mark.parametrize("mode", ["--check", "--once"])
def test_a_bus_without_devices_is_said_to_poll_nothing(tmp_path, sim, mode):
    path = tmp_path / "gateway.toml"
    path.write_text(NO_DEVICES.replace("PORT", sim().path), encoding="utf-8")
    result = run_gateway("--config", str(path), mode)
    assert result.returncode == 0, result.stderr
    assert "tarvex-gateway: bus empty has no devices: it polls nothing" in result.stderr


def test_once_on_a_missing_port_says_it_polls_nothing_there(tmp_path):
    path = tmp_path / "gateway.toml"
    path.write_text(GOOD.replace("PORT", str(tmp_path / "absent")), encoding="utf-8")
    result = run_gateway("--config", str(path), "--once")
    assert result.returncode == 4
    assert "No such file or directory; its points are not polled" in result.stderr
    assert "retrying" not in result.stderr
