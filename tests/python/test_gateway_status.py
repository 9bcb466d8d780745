"""tarvex-gateway's /status.json and / without a browser: the recent
readings kept per point stay bounded and in order, no secret of the
configuration shows, a reload shows the new configuration, and readings
lost to standard output say why."""

import json
import os
import re
import signal
import subprocess
import time
import urllib.request

from gateway_helpers import bus_section, gateways, stop_process, wait_for  # noqa: F401
from status_document import SCHEMA, status_document

DEVICE = {"devices": [{"address": 5, "name": "boiler", "commands": {"0x10": {"word": 2345}}}]}
FAST = 'name = "level"\nkind = "word"\ncommand = 0x10\ninterval_ms = 5\n'
PROMETHEUS = '[prometheus]\nlisten = "127.0.0.1:0"\n'
RECENT_KEPT = SCHEMA["properties"]["buses"]["items"]["properties"]["devices"]["items"][
    "properties"]["points"]["items"]["properties"]["recent"]["maxItems"]


def fetch(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
        return answer.read().decode()


def point_of(document):
    return document["buses"][0]["devices"][0]["points"][0]


def test_recent_readings_are_the_last_ones_in_order_and_bounded(sim, gateways):
    gateway = gateways(PROMETHEUS + bus_section("bus1", sim(DEVICE).path,
                                                [("boiler", 5, [FAST], [])]))
    port = wait_for(gateway.metrics_port)
    # Well past the ring's size: 5 ms a reading.
    assert wait_for(lambda: len(point_of(status_document(port))["recent"]) == RECENT_KEPT)
    # Half a second more of readings, which must push the oldest out.
    time.sleep(0.5)
    point = point_of(status_document(port))
    recent = point["recent"]
    assert len(recent) == RECENT_KEPT
    times = [offset for offset, _ in recent]
    assert times == sorted(times)
    # The newest is the value shown, read just now.
    assert recent[-1] == [-point["age_s"], 2345.0]
    assert all(value == 2345.0 for _, value in recent)


def test_no_secret_of_the_configuration_shows(tmp_path, sim, gateways):
    password = tmp_path / "mqtt.pass"
    password.write_text("hunter2-very-secret\n", encoding="utf-8")
    password.chmod(0o600)
    mqtt = ('[mqtt]\nhost = "127.0.0.1"\nport = 1\nusername = "rack-user"\n'
            f'password_file = "{password}"\n')
    gateway = gateways(PROMETHEUS + mqtt + bus_section("bus1", sim(DEVICE).path,
                                                       [("boiler", 5, [FAST], [])]))
    port = wait_for(gateway.metrics_port)
    assert wait_for(lambda: status_document(port)["gateway"]["mqtt"]["problem"])
    for path in ("/", "/status.json"):
        text = fetch(port, path)
        for secret in ("hunter2", str(password), "rack-user"):
            assert secret not in text, f"{secret} in {path}"
    mqtt_state = status_document(port)["gateway"]["mqtt"]
    assert mqtt_state["connected"] is False
    assert mqtt_state["problem"] == "cannot connect: Connection refused"


def test_a_reload_shows_the_new_configuration(tmp_path, sim, gateways):
    device = sim({"devices": [*DEVICE["devices"], {"address": 9, "name": "valve",
                                                   "commands": {"0x10": {"word": 7}}}]})
    gateway = gateways(PROMETHEUS + bus_section("bus1", device.path,
                                                [("boiler", 5, [FAST], [])]))
    port = wait_for(gateway.metrics_port)
    before = status_document(port)
    gateway.config.write_text(
        PROMETHEUS + bus_section("bus1", device.path,
                                 [("boiler", 5, [FAST], []), ("valve", 9, [FAST], [])]),
        encoding="utf-8")
    gateway.process.send_signal(signal.SIGHUP)

    def reloaded():
        document = status_document(port)
        devices = document["buses"][0]["devices"] if document["buses"] else []
        return len(devices) == 2 and devices[1]["points"][0]["value"] == 7 and document

    after = wait_for(reloaded)
    assert after, json.dumps(status_document(port))
    assert after["gateway"]["config_loaded_at"] > before["gateway"]["config_loaded_at"]
    assert after["gateway"]["started_at"] == before["gateway"]["started_at"]
    assert "valve" in fetch(port, "/")


def test_readings_lost_to_standard_output_show_why(tmp_path, sim):
    config = tmp_path / "gateway.toml"
    config.write_text(PROMETHEUS + bus_section("bus1", sim(DEVICE).path,
                                               [("boiler", 5, [FAST], [])]), encoding="utf-8")
    errors = tmp_path / "gateway.stderr"
    with open(errors, "wb") as log:
        gateway = subprocess.Popen([os.environ["TARVEX_GATEWAY"], "--config", str(config)],
                                   stdout=subprocess.PIPE, stderr=log)
    # Nobody will ever read: the first line written fails.
    gateway.stdout.close()
    try:
        found = wait_for(lambda: re.search(r"status page on http://127\.0\.0\.1:(\d+)/",
                                           errors.read_text(encoding="utf-8")))
        assert found
        port = int(found.group(1))
        lines = wait_for(lambda: status_document(port)["gateway"]["json_lines"]["problem"])
        assert lines == "standard output failed or stopped reading; no more JSON lines"
        assert "no more JSON lines" in fetch(port, "/")
    finally:
        assert stop_process(gateway)
