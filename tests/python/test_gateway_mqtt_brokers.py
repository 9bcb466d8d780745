"""tarvex-gateway with brokers that misbehave or are many: two gateways on
one broker, and one bridged to another; two gateways with one name; a
broker that stops answering."""

import json
import os
import signal

import pytest

from gateway_helpers import (  # noqa: F401 (fixtures)
    Broker,
    broker,
    bus_section,
    gateways,
    mqtt_section,
    subscribers,
    wait_for,
)

LEVEL = 'name = "level"\nkind = "byte"\ncommand = 0x11\ninterval_ms = INTERVAL'


def config(name, broker_port, device, interval_ms=100, mqtt_extra="", bus_extra=""):
    return (f'[gateway]\nname = "{name}"\n' + mqtt_section(broker_port, mqtt_extra)
            + bus_section("bus1", device.path,
                          [("boiler", 5, [LEVEL.replace("INTERVAL", str(interval_ms))], [])],
                          bus_extra))


def test_two_gateways_reach_a_subscriber_on_a_bridged_broker(tmp_path, sim, gateways,
                                                             subscribers):
    site = Broker(tmp_path).start()
    # The second broker takes everything under test/ from the first, with
    # mosquitto's own bridge.
    central = Broker(tmp_path, extra=(
        f"connection site\naddress 127.0.0.1:{site.port}\ntopic test/# in 1\n"
        "cleansession true\nrestart_timeout 1\n"))
    central.start()
    try:
        watcher = subscribers(central.port, ["test/#"])
        for name in ("rack1", "rack2"):
            gateways(config(name, site.port, sim()), name)
        for name in ("rack1", "rack2"):
            assert watcher.wait_payload(f"test/{name}/status", "online")
            assert watcher.wait_payload(f"test/{name}/bus1/boiler/availability", "online")
            reading = json.loads(watcher.wait_payload(f"test/{name}/bus1/boiler/level"))
            # The built-in device's byte.
            assert (reading["value"], reading["point"]) == (42, "level")
    finally:
        central.stop()
        site.stop()


def test_two_gateways_with_one_name_are_told_apart(broker, sim, gateways):
    first = gateways(config("rack1", broker.port, sim()), "first")
    assert wait_for(lambda: "connected" in first.stderr())
    second = gateways(config("rack1", broker.port, sim()), "second")
    hint = ("another client with id rack1 keeps taking the connection: two gateways with the "
            "same name?")
    assert wait_for(lambda: hint in first.stderr() + second.stderr(), timeout=20)


# (qos, what the gateway says within `within` seconds of the broker's freeze,
# with room for a loaded machine)
FROZEN_CASES = [
    # Readings wait for their acknowledgement: one keepalive, and a little.
    (1, "the broker acknowledged nothing for 5 s (keepalive_s): connecting again", 12),
    # Nothing is acknowledged at QoS 0: the keepalive's ping goes unanswered.
    (0, "connection lost: the broker did not answer within the keepalive of 5 s", 20),
]


@pytest.mark.timing
@pytest.mark.parametrize("qos, said, within", FROZEN_CASES)
def test_a_broker_that_stops_answering_is_left_in_bounded_time(tmp_path, sim, gateways,
                                                                subscribers, qos, said, within):
    broker = Broker(tmp_path).start()
    try:
        device = sim()
        topic = "test/rack1/bus1/boiler/level"
        errors = topic + "/error"
        watcher = subscribers(broker.port, [topic, errors], client_id="keeper")
        # One exchange a poll, so that the device's trace counts the polls.
        gateway = gateways(config("rack1", broker.port, device, 50,
                                  f"keepalive_s = 5\nqos = {qos}", "retries = 0"))
        assert wait_for(lambda: watcher.payloads(topic))
        os.kill(broker.process.pid, signal.SIGSTOP)
        try:
            assert wait_for(lambda: said in gateway.stderr(), timeout=within), gateway.stderr()
        finally:
            os.kill(broker.process.pid, signal.SIGCONT)
        assert wait_for(lambda: "connected" in gateway.stderr().split(said)[-1], timeout=20)
        assert gateway.stop() == 0
        if qos == 0:
            return
        polled = len([r for r in device.trace() if r["payload"] == "05 11"])

        def received():
            # A poll that a busy machine made fail is published as its error.
            return {json.loads(payload)["time"]
                    for payload in watcher.payloads(topic) + watcher.payloads(errors)}

        # Kept and sent again after the reconnect: every poll's outcome arrives.
        assert wait_for(lambda: len(received()) == polled), (len(received()), polled)
        assert "not delivered" not in gateway.stderr()
    finally:
        broker.stop()
