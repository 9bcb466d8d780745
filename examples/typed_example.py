"""A typed program over tarvex: reads a few values from device 5 and sends it
a command. It type-checks under mypy --strict with the module's stubs.

Run it against a device: python3 examples/typed_example.py /dev/ttyUSB0
"""

import sys

import tarvex


def read_status(bus: tarvex.RS485, address: int) -> dict[str, int | bytes]:
    """The device's values, one per request kind."""
    return {
        "byte": bus.askByte(address, 0x11),
        "word": bus.askWord(address, 0x10),
        "long": bus.askLong(address, 0x12),
        "data": bus.askData(address, 0x13),
        "raw": bus.askRaw(bytes([address, 0x13])),
    }


def start(bus: tarvex.RS485, address: int) -> bool:
    """Sends the start command; False when the device is busy."""
    results = [
        bus.sendSimpleCommand(address, 0x20),
        bus.sendByteCommand(address, 0x21, 1),
        bus.sendWordCommand(address, 0x21, 0x102),
        bus.sendData(address, bytearray(b"\x01\x02\x03")),
        bus.sendData(address, memoryview(b"")),
    ]
    return all(result != tarvex.RS485.BUSY for result in results)


def main(port: str) -> int:
    try:
        bus = tarvex.RS485(port, 115)
        print(read_status(bus, 5))
        print("started" if start(bus, 5) else "busy")
    except tarvex.ErrSignal as signal:
        print(f"device signal {signal}", file=sys.stderr)
        return 3
    except tarvex.ErrFatal as error:
        print(f"{port}: {error}", file=sys.stderr)
        return 4
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyUSB0"))
