"""Tests of the thermostat driver without hardware: the fixture tarvex_sim
(from the tarvex package's pytest plugin) plays the thermostat."""

import pytest

import tarvex
from thermostat import Thermostat, ThermostatOffline


def thermostat_playing(commands):
    """A description of one thermostat at address 7."""
    return {"devices": [{"address": 7, "name": "thermostat", "commands": commands}]}


@pytest.fixture
def thermostat(tarvex_sim):
    sim = tarvex_sim(thermostat_playing({
        "0x10": {"word": 0xFF38},
        "0x13": {"data": "48 61 6c 6c"},
        "0x21": {"signal": "ACK"},
    }))
    return Thermostat(tarvex.RS485(sim.path, 115), 7), sim


def test_reads_a_temperature_below_zero(thermostat):
    device, _ = thermostat
    assert device.temperature() == -20.0


@pytest.mark.parametrize("celsius, payload", [
    (21.5, b"\x07\x21\xd7\x00"),
    (-5, b"\x07\x21\xce\xff"),
])
def test_sends_the_target_in_tenths_low_byte_first(thermostat, celsius, payload):
    device, sim = thermostat
    assert device.set_target(celsius) is True
    assert sim.exchanges()[-1].payload == payload


def test_reads_its_name(thermostat):
    device, _ = thermostat
    assert device.name() == "Hall"


def test_a_busy_thermostat_does_not_take_the_target(tarvex_sim):
    sim = tarvex_sim(thermostat_playing({"0x21": {"signal": "ACW"}}))
    assert Thermostat(tarvex.RS485(sim.path, 115), 7).set_target(19) is False


def test_a_target_out_of_range_is_not_sent(thermostat):
    device, sim = thermostat
    with pytest.raises(ValueError):
        device.set_target(150)
    assert sim.exchanges() == []


def test_one_late_reply_is_asked_again(tarvex_sim):
    # About half of the exchanges get a random fault; with seed 2 the first
    # reply comes late (DSC) and the second is intact.
    sim = tarvex_sim(thermostat_playing({"0x10": {"word": 215}}), fault_rate=0.5, seed=2)
    assert Thermostat(tarvex.RS485(sim.path, 115), 7).temperature() == 21.5
    assert len(sim.exchanges()) == 2


def test_a_silent_thermostat_is_offline(tarvex_sim):
    sim = tarvex_sim(thermostat_playing({"0x10": {"silent": True}}))
    with pytest.raises(ThermostatOffline, match="thermostat 7: DSC"):
        Thermostat(tarvex.RS485(sim.path, 115), 7).temperature()
    assert len(sim.exchanges()) == 2
