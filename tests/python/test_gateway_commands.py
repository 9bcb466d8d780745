"""Remote commands across a reload and a stop, with a real broker: every
command the gateway took from the broker ends in exactly one result, run
on the restarted bus in its order or answered why it was not sent."""

import signal

import pytest

from gateway_helpers import (  # noqa: F401 (fixtures)
    broker,
    bus_section,
    gateways,
    mqtt_section,
    subscribers,
    wait_for,
)

# A device that never answers the command: each one holds the bus for the
# reply window and quiet_after_dsc_ms, about 210 ms, so that nine of ten
# still wait when the signal comes, right after the first went out.
DEVICES = {"devices": [{"address": 5, "name": "valve",
                        "commands": {"0x21": {"silent": True}}}]}
COMMAND = 'name = "open"\nkind = "byte"\ncommand = 0x21\nmin = 0\nmax = 255'
RESULT = "test/rack1/bus1/valve/open/result"
SENT = 10


def config(broker_port, device, bus="bus1"):
    return ('[gateway]\nname = "rack1"\n' + mqtt_section(broker_port)
            + bus_section(bus, device.path, [("valve", 5, [], [COMMAND])],
                          "quiet_after_dsc_ms = 200"))


def sent_arguments(device):
    return [int(record["payload"].split()[2], 16) for record in device.trace()]


@pytest.mark.parametrize("action, refusal", [
    ("reload", None),
    ("reload without the bus", "not sent: the bus was removed"),
    ("stop", "not sent: the gateway is stopping"),
])
def test_every_accepted_command_ends_in_one_result(broker, sim, gateways, subscribers,
                                                   action, refusal):
    device = sim(DEVICES)
    watcher = subscribers(broker.port, [RESULT])
    gateway = gateways(config(broker.port, device))
    assert wait_for(lambda: "mqtt 127.0.0.1" in gateway.stderr()
                    and "connected" in gateway.stderr())
    for argument in range(1, SENT + 1):
        watcher.publish("test/rack1/bus1/valve/open/set", str(argument))
    assert wait_for(lambda: device.trace())
    if action == "stop":
        assert gateway.stop() == 0
    else:
        if action == "reload without the bus":
            gateway.config.write_text(config(broker.port, device, bus="bus2"), encoding="utf-8")
        gateway.process.send_signal(signal.SIGHUP)
        assert wait_for(lambda: "reloaded" in gateway.stderr())

    assert wait_for(lambda: len(watcher.payloads(RESULT)) >= SENT), watcher.payloads(RESULT)
    results = watcher.payloads(RESULT)
    assert len(results) == SENT, results
    ran = [result for result in results if result == "DSC"]
    # What ran went out in the order it was sent, on the old bus and then
    # on the restarted one.
    assert sent_arguments(device) == list(range(1, len(ran) + 1))
    if refusal is not None:
        assert (f"tarvex-gateway: bus bus1: {SENT - len(ran)} waiting commands {refusal}\n"
                in gateway.stderr())
    if refusal is None:
        assert results == ["DSC"] * SENT
    else:
        assert results == ran + [refusal] * (SENT - len(ran))
        assert len(ran) < SENT


def test_commands_sent_through_a_reload_storm_all_run_in_order(broker, sim, gateways,
                                                                 subscribers):
    # The file stays the same, so each reload keeps the connection: what
    # arrives while the buses restart waits for the new ones.
    device = sim({"devices": [{"address": 5, "name": "valve",
                               "commands": {"0x21": {"signal": "ACK"}}}]})
    watcher = subscribers(broker.port, [RESULT])
    gateway = gateways(config(broker.port, device).replace("quiet_after_dsc_ms = 200", ""))
    assert wait_for(lambda: "connected" in gateway.stderr())
    sent = 0
    for reload in range(1, 11):
        for _ in range(3):
            sent += 1
            watcher.publish("test/rack1/bus1/valve/open/set", str(sent))
        gateway.process.send_signal(signal.SIGHUP)
        for _ in range(3):
            sent += 1
            watcher.publish("test/rack1/bus1/valve/open/set", str(sent))
        assert wait_for(lambda: gateway.stderr().count("tarvex-gateway: reloaded") == reload)
        # Within the 16 commands a bus keeps waiting; more are refused as too many.
        assert wait_for(lambda: len(watcher.payloads(RESULT)) >= sent), watcher.payloads(RESULT)
    assert watcher.payloads(RESULT) == ["DONE"] * sent
    assert sent_arguments(device) == list(range(1, sent + 1)), " ".join(
        map(str, sent_arguments(device)))
    # One connection throughout.
    assert gateway.stderr().count(": connected") == 1, gateway.stderr()
