"""The real parts that the gateway tests run against: a mosquitto broker on
a free loopback port, the gateway itself, an MQTT subscriber (paho), and the
configuration files that tie them to tarvex-sim devices."""

import getpass
import json
import os
import re
import socket
import subprocess
import threading
import time

import paho.mqtt.client as mqtt
import pytest

from tarvex_sim import launcher
from tarvex_sim.launcher import stop_with_parent

STOP_TIMEOUT_S = 10
WAIT_S = 10


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def stop_process(process):
    """The launcher's stop (SIGTERM, then SIGKILL), with this file's wait;
    whether it ended by itself."""
    return launcher.stop_process(process, STOP_TIMEOUT_S)


def wait_for(condition, timeout=WAIT_S, step=0.02):
    """Polls `condition` until it gives something true; returns it, or None
    when the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(step)


class Broker:
    """mosquitto on 127.0.0.1; `extra` lines go into its configuration."""

    def __init__(self, tmp_path, port=None, extra=""):
        self.port = port or free_port()
        self.directory = tmp_path / f"broker-{self.port}"
        self.directory.mkdir(exist_ok=True)
        self.config = self.directory / "mosquitto.conf"
        self.config.write_text(
            f"listener {self.port} 127.0.0.1\n"
            "allow_anonymous true\n"
            # Started as root, mosquitto would become the user mosquitto,
            # which may not write the session store here.
            f"user {getpass.getuser()}\n"
            "persistence true\n"
            f"persistence_location {self.directory}/\n"
            "log_dest stderr\n" + extra,
            encoding="utf-8",
        )
        self.process = None

    def start(self):
        with open(self.directory / "log", "ab") as log:
            self.process = subprocess.Popen(
                ["mosquitto", "-c", str(self.config)],
                stdout=log,
                stderr=log,
                preexec_fn=stop_with_parent,
            )
        if not wait_for(self.accepts):
            self.stop()
            pytest.fail(f"mosquitto did not start: {self.log()}")
        return self

    def accepts(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return self.process.poll() is not None and pytest.fail(
                f"mosquitto ended: {self.log()}"
            )

    def stop(self):
        """SIGTERM, so a persistent session is saved for the restart."""
        if self.process:
            stop_process(self.process)

    def log(self):
        return (self.directory / "log").read_text(encoding="utf-8", errors="replace")


class Subscriber:
    """A paho client that keeps every message it gets, in order. With a
    client id it keeps its session on the broker across reconnects."""

    def __init__(self, port, topics=("#",), client_id=""):
        self.messages = []
        self.lock = threading.Lock()
        self.subscribed = threading.Event()
        self.topics = topics
        self.client = mqtt.Client(client_id=client_id, clean_session=not client_id)
        self.client.on_connect = self.on_connect
        self.client.on_message = self.on_message
        self.client.on_subscribe = lambda *args: self.subscribed.set()
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.connect("127.0.0.1", port, keepalive=10)
        self.client.loop_start()
        if not self.subscribed.wait(WAIT_S):
            pytest.fail("the subscriber could not subscribe")

    def on_connect(self, client, userdata, flags, rc):
        for topic in self.topics:
            client.subscribe(topic, qos=1)

    def on_message(self, client, userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode("utf-8", "replace")))

    def payloads(self, topic):
        with self.lock:
            return [payload for got, payload in self.messages if got == topic]

    def wait_payload(self, topic, payload=None, timeout=WAIT_S):
        """Waits for a message on `topic` (with `payload`, when given) and
        returns its payload."""
        # Boxed, so that an empty payload (a deleted retained message) ends
        # the wait when it comes rather than when the time runs out.
        def seen():
            for got in reversed(self.payloads(topic)):
                if payload is None or got == payload:
                    return [got]
            return None

        found = wait_for(seen, timeout)
        return found[0] if found else None

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def close(self):
        # Disconnected first, the network thread leaves its wait at once
        # instead of at the end of its one-second select.
        self.client.disconnect()
        self.client.loop_stop()


class Gateway:
    """tarvex-gateway with a configuration, its output kept in files."""

    def __init__(self, tmp_path, config_text, name="gateway"):
        self.config = tmp_path / f"{name}.toml"
        self.config.write_text(config_text, encoding="utf-8")
        self.stdout_path = tmp_path / f"{name}.stdout"
        self.stderr_path = tmp_path / f"{name}.stderr"
        self.process = None

    def start(self, env=None):
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                [os.environ["TARVEX_GATEWAY"], "--config", str(self.config)],
                stdout=out,
                stderr=err,
                env={**os.environ, **(env or {})},
                preexec_fn=stop_with_parent,
            )
        return self

    def readings(self):
        """The JSON Lines on its standard output so far."""
        text = self.stdout()
        return [json.loads(line) for line in text[: text.rfind("\n") + 1].splitlines()]

    def metrics_port(self):
        """The port of /metrics, from its log (listen = "127.0.0.1:0")."""
        found = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/metrics", self.stderr())
        return int(found.group(1)) if found else None

    def stop(self):
        """SIGTERM; returns the exit status."""
        if not stop_process(self.process):
            pytest.fail(f"the gateway did not stop on SIGTERM: {self.stderr()}")
        return self.process.returncode

    def stdout(self):
        return self.stdout_path.read_text(encoding="utf-8")

    def stderr(self):
        return self.stderr_path.read_text(encoding="utf-8")


@pytest.fixture
def broker(tmp_path):
    started = Broker(tmp_path).start()
    yield started
    started.stop()


@pytest.fixture
def gateways(tmp_path):
    """gateways(config_text) starts a gateway; each is stopped after the
    test and must have ended with 0."""
    started = []

    def start(config_text, name=None, env=None):
        gateway = Gateway(tmp_path, config_text, name or f"gateway{len(started)}").start(env)
        started.append(gateway)
        return gateway

    yield start
    statuses = [gateway.stop() for gateway in started]
    for gateway, status in zip(started, statuses):
        assert status == 0, f"the gateway ended with {status}: {gateway.stderr()}"


@pytest.fixture
def subscribers():
    made = []

    def make(port, topics=("#",), client_id=""):
        subscriber = Subscriber(port, topics, client_id)
        made.append(subscriber)
        return subscriber

    yield make
    for subscriber in made:
        subscriber.close()


def mqtt_section(port, extra=""):
    return f"""
[mqtt]
host = "127.0.0.1"
port = {port}
prefix = "test"
{extra}
"""


def bus_section(name, port, devices, extra=""):
    """A [[bus]] with its devices: (device name, address, points, commands),
    where points and commands are lists of TOML key lines."""
    text = f'\n[[bus]]\nname = "{name}"\nport = "{port}"\n{extra}\n'
    for device, address, points, commands in devices:
        text += f'[[bus.device]]\nname = "{device}"\naddress = {address}\n'
        for point in points:
            text += "[[bus.device.point]]\n" + point + "\n"
        for command in commands:
            text += "[[bus.device.command]]\n" + command + "\n"
    return text
