"""tarvex-gateway on MQTT, against a mosquitto broker of its own and
tarvex-sim devices: readings, availability and status, commands with their
results and refusals, the queue while the broker is away, TLS with a
password, and Home Assistant discovery."""

import json
import re
import signal
import subprocess
import time

import paho.mqtt.client as mqtt
import pytest

from gateway_helpers import (  # noqa: F401 (fixtures)
    Broker,
    Gateway,
    broker,
    bus_section,
    free_port,
    gateways,
    mqtt_section,
    subscribers,
    wait_for,
)

DEVICES = {"devices": [{
    "address": 5,
    "name": "boiler",
    "commands": {
        "0x10": {"word": 2345},
        "0x11": {"byte": 7},
        "0x21": {"signal": "ACK"},
        "0x22": {"signal": "ACY"},
        "0x23": {"signal": "ACW"},
        "0x03": {"signal": "ACK"},
        "0x14": {"signal": "NOD"},
    },
}]}

POINTS = [
    'name = "temperature"\nkind = "word"\ncommand = 0x10\ninterval_ms = 200\n'
    'scale = 0.1\noffset = -10\nunit = "°C"',
    'name = "level"\nkind = "byte"\ncommand = 0x11\ninterval_ms = 200',
]
COMMANDS = [
    'name = "pump"\nkind = "byte"\ncommand = 0x21\nmin = 0\nmax = 1',
    'name = "setpoint"\nkind = "word"\ncommand = 0x22\nmin = -100\nmax = 1000',
    'name = "busy"\nkind = "simple"\ncommand = 0x23',
    'name = "blob"\nkind = "data"\nmin = 1\nmax = 3',
]


def config(broker_port, device, mqtt_extra="", points=POINTS, bus_extra="busy_wait_ms = 5"):
    return ('[gateway]\nname = "rack1"\n' + mqtt_section(broker_port, mqtt_extra)
            + bus_section("bus1", device.path, [("boiler", 5, points, COMMANDS)], bus_extra))


TOPIC = "test/rack1/bus1/boiler"
# No retries, so that the device's trace counts the polls, one exchange each.
ONE_EXCHANGE_A_POLL = "busy_wait_ms = 5\nretries = 0"


@pytest.mark.parametrize("qos", [0, 1, 2])
def test_readings_availability_and_status_reach_the_broker(tmp_path, broker, sim, gateways,
                                                           subscribers, qos):
    device = sim(DEVICES)
    watcher = subscribers(broker.port)
    gateway = gateways(config(broker.port, device, f"qos = {qos}"))
    assert watcher.wait_payload("test/rack1/status", "online")
    assert watcher.wait_payload(f"{TOPIC}/availability", "online")
    # Readings keep coming at every QoS: more than the first round or two.
    assert wait_for(lambda: len(watcher.payloads(f"{TOPIC}/level")) >= 8)
    temperature = json.loads(watcher.wait_payload(f"{TOPIC}/temperature"))
    assert temperature.pop("time").endswith("Z")
    assert temperature == {"bus": "bus1", "device": "boiler", "point": "temperature",
                           "value": 224.5, "raw": 2345, "unit": "°C"}
    level = json.loads(watcher.payloads(f"{TOPIC}/level")[0])
    assert (level["value"], level["raw"]) == (7, 7)

    assert gateway.stop() == 0
    assert watcher.wait_payload("test/rack1/status", "offline")
    assert watcher.wait_payload(f"{TOPIC}/availability", "offline")
    # The last word on the topics is offline, nothing after it.
    assert watcher.messages[-1] == ("test/rack1/status", "offline")
    assert "JSON" not in gateway.stdout() and gateway.stdout() == ""


# (topic part, payload, result, decoded request on the wire or None for nothing sent)
COMMAND_CASES = [
    ("pump", "1", "DONE", "05 21 01"),
    ("pump", " 0x01 ", "DONE", "05 21 01"),
    ("setpoint", "-2", "DONE", "05 22 fe ff"),
    ("setpoint", "258", "DONE", "05 22 02 01"),
    ("blob", "01 02 03", "DONE", "05 03 01 02 03"),
    ("busy", "PRESS", "BUSY", "05 23"),
    ("pump", "2", "refused: 2 is outside 0..1", None),
    ("setpoint", "1001", "refused: 1001 is outside -100..1000", None),
    ("pump", "on", "refused: 'on' is not a number (decimal or 0x hex)", None),
    ("pump", "1.5", "refused: '1.5' is not a number (decimal or 0x hex)", None),
    ("blob", "", "refused: an empty payload is no command", None),
    ("blob", "0102030405", "refused: 5 bytes are outside 1..3 bytes", None),
    ("blob", "1 2", "refused: '1 2' is not hex bytes (pairs of digits, such as 01 02)", None),
    ("busy", "7", "refused: a simple command takes no argument: send PRESS, not '7'", None),
]


def test_commands_reach_the_wire_only_when_configured_and_in_range(broker, sim, gateways,
                                                                   subscribers):
    device = sim(DEVICES)
    watcher = subscribers(broker.port)
    # Slow points, so the trace holds the commands alone after the first round.
    slow = [point.replace("interval_ms = 200", "interval_ms = 60000") for point in POINTS]
    # Left on the broker before the gateway starts: it would run at every
    # connect, so it is refused.
    watcher.publish(f"{TOPIC}/pump/set", "1", retain=True)
    gateways(config(broker.port, device, points=slow))
    assert watcher.wait_payload(f"{TOPIC}/pump/result") == (
        "refused: a retained command is not run; publish commands without retain")
    # Clearing it reaches the gateway as an empty payload, which runs nothing.
    with watcher.lock:
        watcher.messages.clear()
    watcher.publish(f"{TOPIC}/pump/set", "", retain=True)
    assert watcher.wait_payload(f"{TOPIC}/pump/result") == (
        "refused: an empty payload is no command")
    assert wait_for(lambda: len(device.trace()) == 2)
    with watcher.lock:
        watcher.messages.clear()

    for name, payload, result, request in COMMAND_CASES:
        before = len(device.trace())
        watcher.publish(f"{TOPIC}/{name}/set", payload)
        got = watcher.wait_payload(f"{TOPIC}/{name}/result")
        assert got == result, (name, payload)
        with watcher.lock:
            watcher.messages.clear()
        sent = [record["payload"] for record in device.trace()[before:]]
        # ACW is asked again after busy_wait_ms (retries = 1): two requests.
        expected = [] if request is None else [request] * (2 if result == "BUSY" else 1)
        assert sent == expected, (name, payload)

    # A command nobody configured sends nothing and gets no answer.
    before = len(device.trace())
    watcher.publish(f"{TOPIC}/valve/set", "1")
    assert watcher.wait_payload(f"{TOPIC}/valve/result", timeout=0.5) is None
    # Only the first round of the points and the commands above went out.
    assert [record["payload"] for record in device.trace()[:2]] == ["05 10", "05 11"]
    assert device.trace()[before:] == []


def reading_times(payloads):
    """The times of the readings received, each once: a reading sent again
    after a lost acknowledgement is a repeat."""
    times = []
    for payload in payloads:
        time = json.loads(payload)["time"]
        if time not in times:
            times.append(time)
    return times


LEVEL_ERRORS = f"{TOPIC}/level/error"


def level_readings(watcher):
    return reading_times(watcher.payloads(f"{TOPIC}/level"))


def level_outcomes(watcher):
    """The level polls whose outcome arrived: a poll that a busy machine made
    fail is published as its error."""
    return len(level_readings(watcher)) + len(reading_times(watcher.payloads(LEVEL_ERRORS)))


@pytest.mark.parametrize("queue_limit", [10000, 4])
def test_broker_away_loses_no_reading_up_to_the_queue_limit(tmp_path, sim, gateways,
                                                            subscribers, queue_limit):
    broker = Broker(tmp_path).start()
    try:
        device = sim(DEVICES)
        # A session kept on the broker, so nothing published while this
        # client reconnects is lost to the test itself.
        watcher = subscribers(broker.port, [f"{TOPIC}/level", LEVEL_ERRORS], client_id="keeper")
        one_point = [POINTS[1].replace("interval_ms = 200", "interval_ms = 50")]
        gateway = gateways(config(broker.port, device, f"queue_limit = {queue_limit}", one_point,
                                  ONE_EXCHANGE_A_POLL))
        assert wait_for(lambda: len(watcher.payloads(f"{TOPIC}/level")) >= 3)
        broker.stop()
        polls_before = len(device.trace())
        # The gateway keeps polling while the broker is away.
        assert wait_for(lambda: len(device.trace()) >= polls_before + 20)
        broker.start()
        assert wait_for(lambda: "connected" in gateway.stderr().split("connection lost")[-1])
        assert gateway.stop() == 0
        polled = [record for record in device.trace() if record["payload"] == "05 11"]

        if queue_limit == 10000:
            assert wait_for(lambda: level_outcomes(watcher) == len(polled)), (
                level_outcomes(watcher), len(polled))
        else:
            assert wait_for(lambda: len(level_readings(watcher)) >= 3 + queue_limit)
            assert level_outcomes(watcher) < len(polled)
        # In the order they were read.
        assert level_readings(watcher) == sorted(level_readings(watcher))
    finally:
        broker.stop()


def test_reload_while_the_broker_is_away_keeps_the_waiting_readings(tmp_path, sim, gateways,
                                                                     subscribers):
    broker = Broker(tmp_path).start()
    try:
        device = sim(DEVICES)
        watcher = subscribers(broker.port,
                              [f"{TOPIC}/level", f"{TOPIC}/temperature", LEVEL_ERRORS],
                              client_id="keeper")
        level = [POINTS[1].replace("interval_ms = 200", "interval_ms = 50")]
        gateway = gateways(config(broker.port, device, points=level,
                                  bus_extra=ONE_EXCHANGE_A_POLL))
        assert wait_for(lambda: len(watcher.payloads(f"{TOPIC}/level")) >= 3)
        broker.stop()
        polls_before = len(device.trace())
        assert wait_for(lambda: len(device.trace()) >= polls_before + 10)
        gateway.config.write_text(config(broker.port, device, points=level + POINTS[:1],
                                         bus_extra=ONE_EXCHANGE_A_POLL), encoding="utf-8")
        gateway.process.send_signal(signal.SIGHUP)
        assert wait_for(lambda: f"reloaded {gateway.config}" in gateway.stderr())
        broker.start()
        # The point the new file added is published, after what waited.
        assert wait_for(lambda: watcher.payloads(f"{TOPIC}/temperature"))
        assert gateway.stop() == 0
        polled = [record for record in device.trace() if record["payload"] == "05 11"]

        assert wait_for(lambda: level_outcomes(watcher) == len(polled)), (
            level_outcomes(watcher), len(polled))
        assert level_readings(watcher) == sorted(level_readings(watcher))
    finally:
        broker.stop()


def make_certificates(directory, expired=False):
    """A CA (ca.pem) and a broker certificate for 127.0.0.1 signed by it
    (server.pem, server.key); with `expired`, also one that ran out in 2020
    (expired.pem) and a CA that signed nothing here (other-ca.pem)."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=directory)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test CA",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
    (directory / "san.ext").write_text("subjectAltName=IP:127.0.0.1\n", encoding="utf-8")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    if not expired:
        return
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=other CA", "-keyout", "other-ca.key", "-out", "other-ca.pem")
    # openssl x509 signs from now on only; openssl ca takes any dates.
    (directory / "index.txt").write_text("", encoding="utf-8")
    (directory / "ca.cnf").write_text(
        "[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\nnew_certs_dir = .\n"
        "serial = ca.srl\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n",
        encoding="utf-8")
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
            "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-notext",
            "-extfile", "san.ext", "-in", "server.csr", "-out", "expired.pem")


def test_tls_with_username_and_password_file(tmp_path, sim, gateways, subscribers):
    make_certificates(tmp_path)
    secret = "s3cret-Word"
    subprocess.run(["mosquitto_passwd", "-b", "-c", str(tmp_path / "passwords"), "gw", secret],
                   check=True, capture_output=True)
    for name, text in (("gw.pass", secret), ("wrong.pass", "not-" + secret)):
        (tmp_path / name).write_text(text + "\n", encoding="utf-8")
        # Readable by every user, a password file is refused.
        (tmp_path / name).chmod(0o600)

    tls_port = free_port()
    tls = Broker(tmp_path, extra=(
        f"listener {tls_port} 127.0.0.1\n"
        f"cafile {tmp_path}/ca.pem\ncertfile {tmp_path}/server.pem\nkeyfile {tmp_path}/server.key\n"
        f"password_file {tmp_path}/passwords\nper_listener_settings false\n"))
    # The plain listener is for the test's own subscriber.
    tls.config.write_text(tls.config.read_text().replace("allow_anonymous true\n", "")
                          + "allow_anonymous false\n", encoding="utf-8")
    tls.start()
    try:
        device = sim(DEVICES)
        # The subscriber logs in over the plain listener, with the password.
        got = []
        client = mqtt.Client()
        client.username_pw_set("gw", secret)
        client.on_message = lambda c, u, m: got.append(m.topic)
        client.connect("127.0.0.1", tls.port)
        client.subscribe("test/#", qos=1)
        client.loop_start()
        try:
            mqtt_tls = (f'tls_ca = "{tmp_path}/ca.pem"\nusername = "gw"\n'
                        f'password_file = "{tmp_path}/gw.pass"')
            text = config(tls_port, device, mqtt_tls)
            good = gateways(text, "good")
            assert wait_for(lambda: f"{TOPIC}/level" in got)
            wrong = gateways(text.replace("gw.pass", "wrong.pass").replace('"rack1"', '"rack2"'),
                             "wrong")
            assert wait_for(lambda: "not authorised" in wrong.stderr())
            # Retried at 0.25, 0.5 and 1 s: the cause is said once, until it changes.
            time.sleep(2)
            said = [line for line in wrong.stderr().splitlines() if "mqtt" in line]
            assert said == ["tarvex-gateway: mqtt 127.0.0.1:%d: refused: Connection Refused: "
                            "not authorised." % tls_port], said
        finally:
            client.loop_stop()
            client.disconnect()
        for gateway in (good, wrong):
            gateway.stop()
            assert secret not in gateway.stderr() + gateway.stdout()
    finally:
        tls.stop()


# (case, [mqtt] lines with PLAIN, TLS and EXPIRED for the ports, what the log says)
TLS_FAULTS = [
    ("unknown CA", 'port = TLS\ntls_ca = "DIR/other-ca.pem"',
     "the broker's certificate is not signed by the CA in tls_ca (unknown CA)"),
    ("expired", 'port = EXPIRED\ntls_ca = "DIR/ca.pem"', "the broker's certificate has expired"),
    ("wrong name", 'host = "localhost"\nport = TLS\ntls_ca = "DIR/ca.pem"',
     "the broker's certificate is not made out to localhost (wrong name)"),
    ("plain client on the TLS port", "port = TLS",
     "the port speaks TLS: set tls_ca in [mqtt]"),
    ("TLS client on the plain port", 'port = PLAIN\ntls_ca = "DIR/ca.pem"',
     "no TLS handshake with the broker"),
]


def test_tls_failures_name_their_cause(tmp_path, sim, gateways):
    make_certificates(tmp_path, expired=True)
    ports = {"TLS": free_port(), "EXPIRED": free_port()}
    broker = Broker(tmp_path, extra="".join(
        f"listener {ports[name]} 127.0.0.1\ncafile {tmp_path}/ca.pem\n"
        f"certfile {tmp_path}/{certificate}\nkeyfile {tmp_path}/server.key\n"
        for name, certificate in (("TLS", "server.pem"), ("EXPIRED", "expired.pem")))
        + "per_listener_settings false\n").start()
    ports["PLAIN"] = broker.port
    try:
        device = sim(DEVICES)
        started = []
        for case, lines, _ in TLS_FAULTS:
            for name, port in ports.items():
                lines = lines.replace(name, str(port))
            text = config(0, device, lines.replace("DIR", str(tmp_path)))
            text = text.replace("port = 0\n", "").replace('host = "127.0.0.1"\n', "", 1 if
                                                          "host" in lines else 0)
            started.append(gateways(text.replace('"rack1"', f'"rack{len(started)}"'),
                                    case.replace(" ", "-")))
        for (case, _, cause), gateway in zip(TLS_FAULTS, started):
            assert wait_for(lambda: cause in gateway.stderr()), (case, gateway.stderr())
            assert "connected" not in gateway.stderr()
    finally:
        broker.stop()


def test_home_assistant_discovery_and_its_republication(broker, sim, gateways, subscribers):
    device = sim(DEVICES)
    watcher = subscribers(broker.port, ["homeassistant/#"])
    energy = POINTS[1] + '\ndevice_class = "energy"\nstate_class = "total_increasing"'
    code = 'name = "code"\nkind = "byte"\ncommand = 0x11\ninterval_ms = 200\nstate_class = ""'
    gateways(config(broker.port, device, "homeassistant = true", [POINTS[0], energy, code]))
    sensor_topic = "homeassistant/sensor/tarvex_rack1_bus1_boiler_temperature/config"
    sensor = json.loads(watcher.wait_payload(sensor_topic))
    assert sensor["state_topic"] == f"{TOPIC}/temperature"
    assert sensor["unit_of_measurement"] == "°C"
    assert sensor["state_class"] == "measurement" and "device_class" not in sensor
    assert sensor["availability"] == [{"topic": "test/rack1/status"},
                                      {"topic": f"{TOPIC}/availability"}]
    assert sensor["device"]["identifiers"] == ["tarvex_rack1_bus1_boiler"]
    assert sensor["device"]["sw_version"] == "0.1.0"
    meter = json.loads(watcher.wait_payload(
        "homeassistant/sensor/tarvex_rack1_bus1_boiler_level/config"))
    assert (meter["device_class"], meter["state_class"]) == ("energy", "total_increasing")
    state_code = json.loads(watcher.wait_payload(
        "homeassistant/sensor/tarvex_rack1_bus1_boiler_code/config"))
    assert "state_class" not in state_code
    number = json.loads(watcher.wait_payload(
        "homeassistant/number/tarvex_rack1_bus1_boiler_setpoint/config"))
    assert (number["command_topic"], number["min"], number["max"]) == (
        f"{TOPIC}/setpoint/set", -100, 1000)
    button = json.loads(watcher.wait_payload(
        "homeassistant/button/tarvex_rack1_bus1_boiler_busy/config"))
    assert button["payload_press"] == "PRESS"
    text = json.loads(watcher.wait_payload(
        "homeassistant/text/tarvex_rack1_bus1_boiler_blob/config"))
    # 1 to 3 bytes: "01" to "01 02 03".
    assert (text["min"], text["max"]) == (2, 8)

    count = len(watcher.payloads(sensor_topic))
    watcher.publish("homeassistant/status", "online")
    assert wait_for(lambda: len(watcher.payloads(sensor_topic)) > count)


def test_discovery_of_a_point_removed_from_the_file_is_deleted_at_the_next_start(
        broker, sim, gateways, subscribers):
    device = sim(DEVICES)
    removed = "homeassistant/sensor/tarvex_rack1_bus1_boiler_level/config"
    kept = "homeassistant/sensor/tarvex_rack1_bus1_boiler_temperature/config"
    first = gateways(config(broker.port, device, "homeassistant = true"), "first")
    watcher = subscribers(broker.port, ["homeassistant/#", "test/rack1/discovery"])
    assert watcher.wait_payload("test/rack1/discovery")
    assert first.stop() == 0
    # Another gateway's config, and one that is not a discovery config at
    # all, named in the list by hand: neither is this gateway's to delete.
    foreign = "homeassistant/sensor/tarvex_rack2_bus1_boiler_level/config"
    listed = json.loads(watcher.payloads("test/rack1/discovery")[-1])
    assert removed in listed and kept in listed
    watcher.publish(foreign, "{}", retain=True)
    watcher.publish("test/rack1/discovery", json.dumps(listed + [foreign, "test/rack1/status"]),
                    retain=True)
    with watcher.lock:
        watcher.messages.clear()

    gateways(config(broker.port, device, "homeassistant = true", [POINTS[0]]), "second")
    assert watcher.wait_payload(removed, "") == ""
    assert wait_for(lambda: removed not in json.loads(
        watcher.wait_payload("test/rack1/discovery") or "[]"))
    assert watcher.payloads(kept) and "" not in watcher.payloads(kept)
    # Retained on the broker: a new subscriber sees no config of the removed point.
    later = subscribers(broker.port, ["homeassistant/#", "test/rack1/status"])
    # The broker hands over its retained messages in no set order.
    assert later.wait_payload(kept) and later.wait_payload(foreign) == "{}"
    assert later.wait_payload("test/rack1/status") == "online"
    assert later.payloads(removed) == [] and later.payloads(foreign) == ["{}"]
    assert later.payloads("test/rack1/status") == ["online"]


def test_turning_home_assistant_off_deletes_its_discovery(broker, sim, gateways, subscribers):
    device = sim(DEVICES)
    first = gateways(config(broker.port, device, "homeassistant = true"), "first")
    watcher = subscribers(broker.port, ["homeassistant/#", "test/rack1/discovery"])
    assert watcher.wait_payload("test/rack1/discovery")
    assert first.stop() == 0
    published = json.loads(watcher.payloads("test/rack1/discovery")[-1])
    gateways(config(broker.port, device), "second")
    assert wait_for(lambda: all("" in watcher.payloads(topic) for topic in published))
    assert watcher.wait_payload("test/rack1/discovery", "") == ""


@pytest.mark.timing
def test_home_assistant_online_bursts_send_one_discovery_set_at_a_time(broker, sim, gateways,
                                                                       subscribers):
    device = sim(DEVICES)
    many = [f'name = "p{n}"\nkind = "byte"\ncommand = 0x11\ninterval_ms = 3600000'
            for n in range(1000)]
    last = "homeassistant/sensor/tarvex_rack1_bus1_boiler_p999/config"
    watcher = subscribers(broker.port, [last])
    gateways(config(broker.port, device, "homeassistant = true", many))
    assert watcher.wait_payload(last)
    burst = 100
    for _ in range(burst):
        watcher.client.publish("homeassistant/status", "online", qos=1)
    # Each online starts the set again instead of queueing one more: far
    # fewer than one whole set for each, however long it is given.
    assert wait_for(lambda: len(watcher.payloads(last)) >= 2, timeout=20)
    time.sleep(3)
    sets = len(watcher.payloads(last)) - 1
    assert sets < burst // 4, sets


def test_failed_poll_keeps_the_value_and_publishes_its_error_apart(broker, sim, gateways,
                                                                   subscribers):
    device = sim(DEVICES)
    watcher = subscribers(broker.port)
    broken = 'name = "flow"\nkind = "word"\ncommand = 0x14\ninterval_ms = 200'
    gateways(config(broker.port, device, points=[POINTS[1], broken]))
    assert wait_for(lambda: len(watcher.payloads(f"{TOPIC}/flow/error")) >= 2)
    error = json.loads(watcher.payloads(f"{TOPIC}/flow/error")[0])
    error.pop("time")
    assert error == {"bus": "bus1", "device": "boiler", "point": "flow", "error": "NOD",
                     "unit": ""}
    # The state topic carries values only, so a value template never renders empty.
    assert watcher.payloads(f"{TOPIC}/flow") == []
    assert watcher.payloads(f"{TOPIC}/level")


def level_only(interval_ms=50):
    return [POINTS[1].replace("interval_ms = 200", f"interval_ms = {interval_ms}")]


@pytest.mark.timing
def test_stop_while_the_broker_is_away_says_how_many_readings_were_not_delivered(
        tmp_path, sim, gateways, subscribers):
    broker = Broker(tmp_path).start()
    try:
        device = sim(DEVICES)
        watcher = subscribers(broker.port, [f"{TOPIC}/level"])
        gateway = gateways(config(broker.port, device, points=level_only()))
        assert wait_for(lambda: watcher.payloads(f"{TOPIC}/level"))
        broker.stop()
        before = len(device.trace())
        assert wait_for(lambda: len(device.trace()) >= before + 20)
        assert gateway.stop() == 0
        found = re.search(r"mqtt 127\.0\.0\.1:\d+: (\d+) readings and results were not delivered "
                          r"at the stop", gateway.stderr())
        assert found, gateway.stderr()
        # Every poll made while the broker was away, give or take the one
        # being sent when it went.
        polled_since = len(device.trace()) - before
        assert polled_since - 1 <= int(found.group(1)) <= polled_since + 1
    finally:
        broker.stop()


def test_killed_gateway_leaves_its_devices_unavailable_to_home_assistant(tmp_path, broker, sim,
                                                                         subscribers):
    device = sim(DEVICES)
    watcher = subscribers(broker.port)
    gateway = Gateway(tmp_path, config(broker.port, device, "homeassistant = true")).start()
    try:
        assert watcher.wait_payload(f"{TOPIC}/availability", "online")
        sensor = json.loads(watcher.wait_payload(
            "homeassistant/sensor/tarvex_rack1_bus1_boiler_level/config"))
        # Home Assistant shows the device available only while both say online.
        assert sensor["availability"] == [{"topic": "test/rack1/status"},
                                          {"topic": f"{TOPIC}/availability"}]
        assert sensor["availability_mode"] == "all"
    finally:
        gateway.process.kill()
        gateway.process.wait()
    # The broker's last will of the gateway.
    assert watcher.wait_payload("test/rack1/status", "offline")


@pytest.mark.timing
def test_availability_changed_while_the_broker_was_away_is_current_after_the_reconnect(
        tmp_path, sim, gateways, subscribers):
    broker = Broker(tmp_path).start()
    try:
        device = sim(DEVICES)
        gateway = gateways(config(broker.port, device, points=level_only()))
        first = subscribers(broker.port, [f"{TOPIC}/availability"])
        assert first.wait_payload(f"{TOPIC}/availability", "online")
        first.close()
        broker.stop()
        device.stop()
        # offline_after = 3 failed polls, 50 ms apart: long over in a second.
        time.sleep(1)
        broker.start()
        assert wait_for(lambda: "connected" in gateway.stderr().split("connection lost")[-1])
        later = subscribers(broker.port, [f"{TOPIC}/availability"])
        assert later.wait_payload(f"{TOPIC}/availability", "offline")
        assert later.payloads(f"{TOPIC}/availability")[-1] == "offline"
    finally:
        broker.stop()
