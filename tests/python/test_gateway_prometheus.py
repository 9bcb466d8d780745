"""Two tarvex-gateways scraped by a real Prometheus server (Debian's, on a
free loopback port with its own scrape configuration and data directory):
the values it stores equal the devices', its targets stay up, and the
point of a device that went away goes stale instead of carrying on."""

import json
import subprocess
import urllib.parse
import urllib.request

import pytest

from gateway_helpers import (  # noqa: F401 (fixtures)
    bus_section,
    free_port,
    gateways,
    stop_process,
    wait_for,
)
from tarvex_sim.launcher import stop_with_parent

PROMETHEUS_WAIT_S = 30


class Prometheus:
    """prometheus on 127.0.0.1 scraping `targets` (host:port) every second."""

    def __init__(self, tmp_path, targets):
        self.port = free_port()
        self.directory = tmp_path / "prometheus"
        self.directory.mkdir()
        listed = ", ".join(f'"{target}"' for target in targets)
        config = self.directory / "prometheus.yml"
        config.write_text(
            "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n"
            f"scrape_configs:\n  - job_name: tarvex\n    static_configs:\n"
            f"      - targets: [{listed}]\n",
            encoding="utf-8")
        self.log_path = self.directory / "log"
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["prometheus", f"--config.file={config}",
                 f"--storage.tsdb.path={self.directory / 'data'}",
                 f"--web.listen-address=127.0.0.1:{self.port}"],
                stdout=log, stderr=log, preexec_fn=stop_with_parent)

    def query(self, expression):
        """The instant vector of `expression`: {labels as a sorted tuple: value}."""
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?"
               + urllib.parse.urlencode({"query": expression}))
        try:
            with urllib.request.urlopen(url, timeout=5) as response:
                answer = json.load(response)
        except OSError:
            return {}
        return {tuple(sorted(item["metric"].items())): float(item["value"][1])
                for item in answer["data"]["result"]}

    def stop(self):
        stop_process(self.process)

    def log(self):
        return self.log_path.read_text(encoding="utf-8", errors="replace")


def gateway_config(port, listen, device_name, point):
    return f'[gateway]\nname = "{device_name}-gw"\n[prometheus]\nlisten = "{listen}"\n' + \
        bus_section("bus1", port, [(device_name, 5, [point], [])])


def test_prometheus_stores_the_devices_values_and_a_gone_device_goes_stale(
        tmp_path, sim, gateways):
    boiler = sim({"devices": [{"address": 5, "commands": {"0x10": {"word": 2345}}}]},
                 "--link", str(tmp_path / "bus-a"))
    tank = sim({"devices": [{"address": 5, "commands": {"0x11": {"byte": 7}}}]},
               "--link", str(tmp_path / "bus-b"))
    listen = [f"127.0.0.1:{free_port()}", f"127.0.0.1:{free_port()}"]
    gateways(gateway_config(tmp_path / "bus-a", listen[0], "boiler",
                            'name = "temperature"\nkind = "word"\ncommand = 0x10\n'
                            'interval_ms = 200\nscale = 0.1\nunit = "C"\n'), name="a")
    gateways(gateway_config(tmp_path / "bus-b", listen[1], "tank",
                            'name = "level"\nkind = "byte"\ncommand = 0x11\n'
                            'interval_ms = 200\n'), name="b")
    prometheus = Prometheus(tmp_path, listen)
    try:
        def values():
            found = prometheus.query("tarvex_point_value")
            return len(found) == 2 and {dict(labels)["device"]: value
                                        for labels, value in found.items()}
        assert wait_for(values, PROMETHEUS_WAIT_S) == {"boiler": 234.5, "tank": 7}, \
            prometheus.log()
        assert prometheus.query("up") == {
            (("__name__", "up"), ("instance", target), ("job", "tarvex")): 1 for target in listen}

        tank.stop()
        # The tank's point goes stale; the boiler's stays, and both
        # gateways still answer their scrapes.
        assert wait_for(lambda: values() is False and prometheus.query("tarvex_point_value"),
                        PROMETHEUS_WAIT_S)
        remaining = prometheus.query("tarvex_point_value")
        assert [dict(labels)["device"] for labels in remaining] == ["boiler"]
        assert set(prometheus.query("up").values()) == {1}
        assert prometheus.query('tarvex_device_up{device="tank"}') and \
            set(prometheus.query('tarvex_device_up{device="tank"}').values()) == {0}
        assert prometheus.query('tarvex_point_last_success_timestamp_seconds{device="tank"}')
    finally:
        prometheus.stop()
