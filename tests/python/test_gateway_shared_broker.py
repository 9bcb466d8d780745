"""Two gateways on one real broker with Home Assistant discovery: names
that the old joined ids made meet, removals on both sides, restarts, and
lists on the broker that name the other's configs. Every retained config
stays the one its gateway wrote."""

import json
import signal

from gateway_helpers import (  # noqa: F401 (fixtures)
    broker,
    bus_section,
    gateways,
    mqtt_section,
    subscribers,
    wait_for,
)

DEVICES = {"devices": [{"address": 5, "name": "t", "commands": {"0x10": {"word": 1}}}]}


def point(name):
    return f'name = "{name}"\nkind = "word"\ncommand = 0x10\ninterval_ms = 500'


def config(broker_port, device, gateway, bus, points):
    return (f'[gateway]\nname = "{gateway}"\n'
            + mqtt_section(broker_port, "homeassistant = true")
            + bus_section(bus, device.path, [("t", 5, [point(p) for p in points], [])]))


# Gateway "site_a" with bus "bus1", and "site" with bus "a_bus1": both once
# made tarvex_site_a_bus1_t_temp.
A = ("site_a", "bus1")
B = ("site", "a_bus1")
A_TEMP = "homeassistant/sensor/tarvex_site--ua_bus1_t_temp/config"
B_TEMP = "homeassistant/sensor/tarvex_site_a_bus1_t_temp/config"


def retained_configs(subscribers, port):
    """Every discovery config the broker keeps: topic -> the gateway its
    device names as maker."""
    watcher = subscribers(port, ["homeassistant/#"])
    wait_for(lambda: False, timeout=0.5)  # the retained messages come at once
    configs = {}
    with watcher.lock:
        for topic, payload in watcher.messages:
            if payload:
                configs[topic] = json.loads(payload)["device"]["manufacturer"]
            else:
                configs.pop(topic, None)
    return configs


def test_two_gateways_never_touch_each_others_discovery(broker, sim, gateways, subscribers):
    devices = [sim(DEVICES), sim(DEVICES)]
    watcher = subscribers(broker.port, ["homeassistant/#", "test/+/discovery"])
    a = gateways(config(broker.port, devices[0], *A, ["temp", "flow"]), "a")
    b = gateways(config(broker.port, devices[1], *B, ["temp", "flow"]), "b")
    assert watcher.wait_payload(A_TEMP) and watcher.wait_payload(B_TEMP)
    assert retained_configs(subscribers, broker.port) == {
        A_TEMP: "tarvex-gateway site_a",
        A_TEMP.replace("temp", "flow"): "tarvex-gateway site_a",
        B_TEMP: "tarvex-gateway site",
        B_TEMP.replace("temp", "flow"): "tarvex-gateway site",
    }

    # Each drops a point and starts again: each deletes its own config only.
    assert watcher.wait_payload("test/site/discovery")
    assert watcher.wait_payload("test/site_a/discovery")
    assert a.stop() == 0 and b.stop() == 0
    a = gateways(config(broker.port, devices[0], *A, ["temp"]), "a2")
    assert watcher.wait_payload(A_TEMP.replace("temp", "flow"), "") == ""
    b = gateways(config(broker.port, devices[1], *B, ["flow"]), "b2")
    assert watcher.wait_payload(B_TEMP, "") == ""
    assert wait_for(lambda: retained_configs(subscribers, broker.port) == {
        A_TEMP: "tarvex-gateway site_a",
        B_TEMP.replace("temp", "flow"): "tarvex-gateway site",
    })

    # A list that names the other's config (a gateway of an older version
    # with the same ids, or a hand): the config is left to its writer, and
    # the gateway whose id is named is told at its start.
    assert b.stop() == 0
    listed = json.loads(watcher.payloads("test/site/discovery")[-1]) + [A_TEMP]
    watcher.publish("test/site/discovery", json.dumps(listed), retain=True)
    b = gateways(config(broker.port, devices[1], *B, ["flow"]), "b3")
    assert wait_for(lambda: f"{A_TEMP} is no longer this gateway's; left as it is, since "
                    "gateway site_a wrote it" in b.stderr()), b.stderr()
    assert a.stop() == 0
    watcher.publish("test/site/discovery", json.dumps(listed), retain=True)
    a = gateways(config(broker.port, devices[0], *A, ["temp"]), "a3")
    assert wait_for(lambda: f"another gateway, site, publishes the id of {A_TEMP}"
                    in a.stderr()), a.stderr()
    assert retained_configs(subscribers, broker.port) == {
        A_TEMP: "tarvex-gateway site_a",
        B_TEMP.replace("temp", "flow"): "tarvex-gateway site",
    }

    # A reload that keeps the connection adds and drops a point as a
    # restart does.
    a.config.write_text(config(broker.port, devices[0], *A, ["flow"]), encoding="utf-8")
    a.process.send_signal(signal.SIGHUP)
    assert watcher.wait_payload(A_TEMP, "") == ""
    assert wait_for(lambda: retained_configs(subscribers, broker.port) == {
        A_TEMP.replace("temp", "flow"): "tarvex-gateway site_a",
        B_TEMP.replace("temp", "flow"): "tarvex-gateway site",
    })
    assert a.stderr().count(": connected") == 1
