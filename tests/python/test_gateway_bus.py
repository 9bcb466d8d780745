"""tarvex-gateway's side of the bus, against tarvex-sim devices: readings as
JSON Lines, a port that vanishes and comes back, a silent device beside a
present one, /metrics against the device's trace, and systemd's
notifications."""

import os
import signal
import socket
import subprocess
import time
import urllib.request

import pytest
from prometheus_client.parser import text_string_to_metric_families

from forked_device import crc8, escaped
from gateway_helpers import (  # noqa: F401 (fixtures)
    bus_section,
    gateways,
    stop_process,
    wait_for,
)

DEVICES = {"devices": [{
    "address": 5,
    "name": "boiler",
    "commands": {"0x10": {"word": 2345}, "0x11": {"byte": 7}},
}]}


def point(name, command, interval_ms, kind="word", extra=""):
    return (f'name = "{name}"\nkind = "{kind}"\ncommand = {command}\n'
            f'interval_ms = {interval_ms}\n{extra}')


def test_port_that_vanishes_is_reopened_and_its_devices_resume(tmp_path, sim, gateways):
    link = tmp_path / "bus1"
    device = sim(DEVICES, "--link", str(link))
    gateway = gateways(bus_section("bus1", link, [("boiler", 5, [point("level", 0x11, 100, "byte")], [])]))
    assert wait_for(lambda: len(gateway.readings()) >= 3)
    assert gateway.readings()[0]["value"] == 7

    # Stopping the device closes the terminal under the gateway, like an
    # unplugged adapter: reads fail with EIO and the link disappears.
    device.stop()
    assert wait_for(lambda: any("error" in reading for reading in gateway.readings()))
    assert wait_for(lambda: "reopening" in gateway.stderr())
    failed = len(gateway.readings())
    restarted = sim(DEVICES, "--link", str(link))
    # Reopened within 2 s of the device's return; the backoff starts at 100 ms.
    assert wait_for(lambda: len(gateway.readings()) > failed + 1, timeout=2)
    assert gateway.readings()[-1]["value"] == 7
    assert restarted.trace()[0]["payload"] == "05 11"
    errors = [reading["error"] for reading in gateway.readings() if "error" in reading]
    assert errors[0] in ("Input/output error", "Unexpected end of file")


def metrics(gateway):
    port = wait_for(gateway.metrics_port)
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as response:
        assert response.headers["Content-Type"].startswith("text/plain; version=0.0.4")
        text = response.read().decode("utf-8")
    samples = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return samples


def test_metrics_parse_and_match_the_device_trace(sim, gateways):
    device = sim(DEVICES)
    points = [point("temperature", 0x10, 60000, extra='scale = 0.1\nunit = "°C"'),
              point("refused", 0x30, 60000)]
    gateway = gateways('[prometheus]\nlisten = "127.0.0.1:0"\n' + bus_section(
        "bus1", device.path,
        [("boiler", 5, points, []), ("absent", 7, [point("silence", 0x10, 60000)], [])]))
    # One round: two requests to the boiler, two to the absent device (one retry).
    assert wait_for(lambda: len(gateway.readings()) == 3)
    trace = device.trace()
    assert [record["payload"] for record in trace] == ["05 10", "05 30", "07 10", "07 10"]

    samples = metrics(gateway)
    bus = (("bus", "bus1"),)
    assert samples[("tarvex_exchanges_total", bus)] == len(trace)
    assert samples[("tarvex_round_trip_seconds_count", bus)] == len(trace)
    assert samples[("tarvex_errors_total",
                    (("bus", "bus1"), ("device", "absent"), ("signal", "DSC")))] == 2
    assert samples[("tarvex_errors_total",
                    (("bus", "bus1"), ("device", "boiler"), ("signal", "ACN")))] == 1
    assert samples[("tarvex_point_value", (("bus", "bus1"), ("device", "boiler"),
                                           ("point", "temperature"), ("unit", "°C")))] == 234.5
    assert samples[("tarvex_device_up", (("bus", "bus1"), ("device", "boiler")))] == 1
    assert samples[("tarvex_device_up", (("bus", "bus1"), ("device", "absent")))] == 0
    assert samples[("tarvex_mqtt_queue_dropped_total", ())] == 0


@pytest.mark.timing
def test_counters_exist_from_the_start_and_process_metrics_are_given(sim, gateways):
    device = sim(DEVICES)
    command = 'name = "pump"\nkind = "byte"\ncommand = 0x21\n'
    gateway = gateways('[prometheus]\nlisten = "127.0.0.1:0"\n' + bus_section(
        "bus1", device.path, [("boiler", 5, [point("level", 0x11, 60000, "byte")], [command])]))
    assert wait_for(lambda: len(gateway.readings()) == 1)
    samples = metrics(gateway)
    boiler = (("bus", "bus1"), ("device", "boiler"))
    for signal in ("DSC", "EER", "ACN", "NOD", "system"):
        assert samples[("tarvex_errors_total", boiler + (("signal", signal),))] == 0
    for result in ("DONE", "BUSY", "DSC", "refused_payload", "refused_retained", "queue_full"):
        assert samples[("tarvex_commands_total", (("bus", "bus1"), ("result", result)))] == 0
    read_at = samples[("tarvex_point_last_success_timestamp_seconds", boiler + (("point", "level"),))]
    assert abs(read_at - time.time()) < 30
    assert abs(samples[("process_start_time_seconds", ())] - time.time()) < 60
    assert samples[("process_open_fds", ())] >= 4
    assert samples[("process_resident_memory_bytes", ())] > 1e6
    assert samples[("process_cpu_seconds_total", ())] > 0


def test_point_of_a_device_that_went_away_stops_reporting_a_value(tmp_path, sim, gateways):
    link = tmp_path / "bus1"
    device = sim(DEVICES, "--link", str(link))
    gateway = gateways('[prometheus]\nlisten = "127.0.0.1:0"\n' + bus_section(
        "bus1", link, [("boiler", 5, [point("level", 0x11, 100, "byte")], [])]))
    level = (("bus", "bus1"), ("device", "boiler"), ("point", "level"))
    assert wait_for(lambda: ("tarvex_point_value", level + (("unit", ""),)) in metrics(gateway))
    device.stop()
    assert wait_for(lambda: ("tarvex_point_value", level + (("unit", ""),)) not in metrics(gateway))
    samples = metrics(gateway)
    assert samples[("tarvex_device_up", level[:2])] == 0
    # When it last answered stays, so an alert can tell how long ago.
    assert samples[("tarvex_point_last_success_timestamp_seconds", level)] <= time.time()


def test_absent_device_does_not_delay_the_others(sim, gateways):
    device = sim(DEVICES)
    present = [point("level", 0x11, 250, "byte")]
    absent = [point("a", 0x10, 250), point("b", 0x11, 250, "byte")]
    gateway = gateways('[prometheus]\nlisten = "127.0.0.1:0"\n' + bus_section(
        "bus1", device.path, [("boiler", 5, present, []), ("absent", 7, absent, [])]))
    assert wait_for(lambda: sum(r["device"] == "boiler" for r in gateway.readings()) >= 12)
    samples = metrics(gateway)
    level = (("bus", "bus1"), ("device", "boiler"), ("point", "level"))
    # Its deadlines were all kept although every round spends up to four
    # reply windows and quiet times on the silent device.
    assert samples[("tarvex_point_overruns_total", level)] == 0
    assert samples[("tarvex_device_up", (("bus", "bus1"), ("device", "absent")))] == 0
    # Once offline, the silent device is asked through its first point only.
    silent = [record["payload"] for record in device.trace() if record["address"] == 7]
    assert "07 11" in silent[:4] and silent[-3:].count("07 11") == 0


@pytest.mark.timing
def test_absent_device_is_asked_at_a_rate_the_line_allows(sim, gateways):
    device = sim(DEVICES)
    # Polled every 10 ms, each unanswered poll would hold the line for 40 ms
    # (the window and the quiet wait): half the present point's deadlines.
    gateway = gateways('[prometheus]\nlisten = "127.0.0.1:0"\n' + bus_section(
        "bus1", device.path, [("boiler", 5, [point("level", 0x11, 20, "byte")], []),
                              ("absent", 7, [point("silence", 0x10, 10)], [])]))
    assert wait_for(lambda: sum(r["device"] == "boiler" for r in gateway.readings()) >= 150)
    samples = metrics(gateway)
    level = (("bus", "bus1"), ("device", "boiler"), ("point", "level"))
    # Before it is found offline (3 polls with a retry each) and at each
    # probe once a second a few deadlines go; not half of them.
    assert samples[("tarvex_point_overruns_total", level)] < 30
    silent = [record for record in device.trace() if record["address"] == 7]
    assert len(silent) <= 6 + 5


def test_overrun_is_counted_not_stretched(sim, gateways):
    device = sim({"devices": [{"address": 5, "commands": {"0x10": {"word": 1, "delayMs": 8}}}]})
    # Each exchange takes 8 ms at the device; a 5 ms interval cannot be kept.
    gateway = gateways('[prometheus]\nlisten = "127.0.0.1:0"\n' + bus_section(
        "bus1", device.path, [("slow", 5, [point("p", 0x10, 5)], [])]))
    assert wait_for(lambda: "cannot keep its interval" in gateway.stderr())
    samples = metrics(gateway)
    assert samples[("tarvex_point_overruns_total",
                    (("bus", "bus1"), ("device", "slow"), ("point", "p")))] > 0


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM])
def test_stop_signal_ends_cleanly_and_systemd_hears_ready_watchdog_stopping(tmp_path, sim, gateways,
                                                                            stop):
    device = sim(DEVICES)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(str(tmp_path / "notify"))
    listener.settimeout(10)
    gateway = gateways(bus_section("bus1", device.path, [("boiler", 5, [point("level", 0x11, 100, "byte")], [])]),
                       env={"NOTIFY_SOCKET": str(tmp_path / "notify"), "WATCHDOG_USEC": "2000000"})
    heard = []
    while "WATCHDOG=1" not in heard:
        heard.append(listener.recv(4096).decode())
    assert heard[0].startswith("READY=1")
    gateway.process.send_signal(stop)
    assert gateway.stop() == 0
    while "STOPPING=1" not in heard:
        heard.append(listener.recv(4096).decode())
    listener.close()
    assert gateway.readings()[0]["value"] == 7
    assert "tarvex-gateway: stopping" in gateway.stderr()


def test_sighup_applies_a_good_file_and_goes_on_as_before_after_a_faulty_one(sim, gateways):
    device = sim(DEVICES)
    level = point("level", 0x11, 50, "byte")
    gateway = gateways(bus_section("bus1", device.path, [("boiler", 5, [level], [])]))
    assert wait_for(lambda: len(gateway.readings()) >= 2)

    # A renamed bus with a point added.
    good = bus_section("bus2", device.path, [("boiler", 5, [level, point("temp", 0x10, 50)], [])])
    gateway.config.write_text(good, encoding="utf-8")
    gateway.process.send_signal(signal.SIGHUP)
    assert wait_for(lambda: f"tarvex-gateway: reloaded {gateway.config}" in gateway.stderr())
    after_good = len(gateway.readings())
    assert wait_for(lambda: len(gateway.readings()) >= after_good + 6)
    applied = gateway.readings()[after_good:]
    assert {(r["bus"], r["point"], r["value"]) for r in applied} == {("bus2", "level", 7),
                                                                       ("bus2", "temp", 2345)}

    # The point's interval is a string on line 13, from column 15.
    faulty = good.replace("interval_ms = 50\n", 'interval_ms = "fast"\n', 1)
    assert faulty.splitlines()[12] == 'interval_ms = "fast"'
    gateway.config.write_text(faulty, encoding="utf-8")
    gateway.process.send_signal(signal.SIGHUP)
    assert wait_for(lambda: "not reloaded" in gateway.stderr())
    assert f"tarvex-gateway: not reloaded, going on as before: {gateway.config}:13:15: " \
        in gateway.stderr()
    after_faulty = len(gateway.readings())
    assert wait_for(lambda: len(gateway.readings()) >= after_faulty + 6)
    kept = gateway.readings()[after_faulty:]
    assert {(r["bus"], r["point"], r["value"]) for r in kept} == {("bus2", "level", 7),
                                                                    ("bus2", "temp", 2345)}
    assert gateway.process.poll() is None
    # The fixture's SIGTERM still stops it with 0.


def test_ready_comes_once_every_bus_has_tried_its_port(tmp_path, sim, gateways):
    device = sim(DEVICES)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(str(tmp_path / "notify"))
    listener.settimeout(10)
    level = [point("level", 0x11, 100, "byte")]
    gateway = gateways(bus_section("present", device.path, [("boiler", 5, level, [])])
                       + bus_section("missing", tmp_path / "unplugged", [("boiler", 5, level, [])]),
                       env={"NOTIFY_SOCKET": str(tmp_path / "notify")})
    assert listener.recv(4096).decode().startswith("READY=1")
    log = gateway.stderr()
    listener.close()
    assert f"bus present: {device.path} open" in log
    assert f"bus missing: cannot open {tmp_path / 'unplugged'}" in log


def wake_ups(pid):
    """Voluntary context switches of every thread of the process so far."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/status", encoding="utf-8") as status:
            for line in status:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


@pytest.mark.timing
def test_idle_gateway_sleeps(sim, gateways):
    device = sim(DEVICES)
    gateway = gateways(bus_section("bus1", device.path,
                                   [("boiler", 5, [point("level", 0x11, 60000, "byte")], [])]))
    assert wait_for(lambda: len(gateway.readings()) == 1)
    before = wake_ups(gateway.process.pid)
    time.sleep(3)
    # The bus loop and the watchdog's wait go round once a second each; a
    # writer that looked for work every 20 ms woke 150 times more.
    assert wake_ups(gateway.process.pid) - before <= 20


def reply_from(address, command, word):
    body = bytes([address, command, word & 0xFF, word >> 8])
    return escaped(body + bytes([crc8(body)]))


@pytest.mark.timing
def test_late_reply_of_one_device_is_never_another_devices_value(forked, gateways):
    asked = []

    def script(index, payload):
        if payload[0] == 7:
            asked.append(payload)
            # Every fifth answer of device 7 comes 40 ms late, after its
            # exchange gave up, while device 5 is being asked.
            return [(0.04 if len(asked) % 5 == 0 else 0.001, reply_from(7, payload[1], 0x1234))]
        return [(0.001, reply_from(5, payload[1], payload[1] * 257))]

    device = forked(script, whole_frame=True)
    gateway = gateways(bus_section("bus1", device.path, [
        ("near", 5, [point("p", 0x10, 20)], []),
        ("slow", 7, [point("q", 0x12, 20)], [])], "quiet_after_dsc_ms = 0\noffline_after = 1000"))
    assert wait_for(lambda: sum(r["device"] == "near" for r in gateway.readings()) >= 200,
                    timeout=30)
    near = [r for r in gateway.readings() if r["device"] == "near"]
    assert {r.get("value") for r in near} <= {0x1010, None}
    assert sum("value" in r for r in near) >= 150
    assert {r.get("value") for r in gateway.readings() if r["device"] == "slow"} <= {0x1234, None}


@pytest.mark.parametrize("mode, expected", [
    ("strict", [None, None]),
    ("lenient", [0x1234, 0x1234]),
])
def test_reply_headed_by_another_device_is_not_this_ones_in_strict_mode(forked, gateways, mode,
                                                                         expected):
    # Device 8 answers every request with a reply headed 07 12.
    device = forked(lambda index, payload: [(0.001, reply_from(7, 0x12, 0x1234))], whole_frame=True)
    gateway = gateways(bus_section("bus1", device.path, [("eight", 8, [point("p", 0x10, 100)], [])],
                                   f'reply_header = "{mode}"'))
    assert wait_for(lambda: len(gateway.readings()) >= 2)
    assert [r.get("value") for r in gateway.readings()[:2]] == expected


def test_local_echo_is_taken_off_before_the_reply(sim, gateways):
    # The device hands every request back first, as an adapter without echo
    # suppression does.
    device = sim(DEVICES, "--echo")
    gateway = gateways(bus_section("bus1", device.path, [("boiler", 5, [point("level", 0x11, 100, "byte")], [])],
                                   "local_echo = true"))
    assert wait_for(lambda: len(gateway.readings()) >= 2)
    assert [reading["value"] for reading in gateway.readings()[:2]] == [7, 7]


def test_reader_that_stops_reading_holds_up_neither_the_bus_nor_the_stop(tmp_path, sim):
    device = sim(DEVICES)
    config = tmp_path / "gateway.toml"
    config.write_text(bus_section("bus1", device.path,
                                  [("boiler", 5, [point("level", 0x11, 1, "byte")], [])]),
                      encoding="utf-8")
    # Standard output is a pipe that nobody reads: it is full after a few
    # hundred lines.
    gateway = subprocess.Popen([os.environ["TARVEX_GATEWAY"], "--config", str(config)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert wait_for(lambda: len(device.trace()) >= 2000, timeout=20)
        gateway.send_signal(signal.SIGTERM)
        assert gateway.wait(timeout=10) == 0
        assert b"no more JSON lines" in gateway.stderr.read()
    finally:
        stop_process(gateway)
        gateway.stdout.close()
        gateway.stderr.close()
