"""A user's driver for one device on the bus: a thermostat that reports its
temperature in tenths of a degree, takes a target temperature and names
itself. Its tests (test_thermostat.py) run it against tarvex-sim."""

import tarvex

TEMPERATURE = 0x10  # word: tenths of a degree Celsius, two's complement
NAME = 0x13  # data: the name as ASCII
TARGET = 0x21  # word command: the target in tenths of a degree


class ThermostatOffline(Exception):
    """The thermostat did not answer, or its answer was broken."""


class Thermostat:
    def __init__(self, bus: tarvex.RS485, address: int) -> None:
        self.bus = bus
        self.address = address

    def temperature(self) -> float:
        """Degrees Celsius."""
        tenths = self._ask_word(TEMPERATURE)
        return (tenths - 0x10000 if tenths >= 0x8000 else tenths) / 10

    def set_target(self, celsius: float) -> bool:
        """Sets the target temperature; False when the thermostat is busy
        and did not take it."""
        tenths = round(celsius * 10)
        if not -400 <= tenths <= 1000:
            raise ValueError(f"target {celsius} °C is outside -40 to 100 °C")
        return self.bus.sendWordCommand(self.address, TARGET, tenths) == tarvex.RS485.DONE

    def name(self) -> str:
        return self.bus.askData(self.address, NAME).decode("ascii")

    def _ask_word(self, command: int) -> int:
        """A request that goes unanswered (DSC) or comes back broken (EER)
        is asked once more before the thermostat counts as offline."""
        try:
            return self.bus.askWord(self.address, command)
        except tarvex.ErrSignal as error:
            if str(error) not in ("DSC", "EER"):
                raise
        try:
            return self.bus.askWord(self.address, command)
        except tarvex.ErrSignal as error:
            raise ThermostatOffline(f"thermostat {self.address}: {error}") from error
