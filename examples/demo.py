"""A tour of tarvex: asks the devices of examples/devices.json for values of
every kind, sends them commands, and shows how a busy device, a fault on the
line and an absent device look from Python.

Usage: demo.py TERMINAL   (the path that tarvex-sim printed)
"""

import sys

import tarvex

RESULT_NAMES = {tarvex.RS485.DONE: "DONE", tarvex.RS485.BUSY: "BUSY"}

# What the signals in this tour mean, in a few words.
SIGNAL_WORDS = {
    "DSC": "no reply within 10 ms",
    "EER": "broken reply",
    "ACN": "no such command",
}


def show(call, meaning, outcome):
    print(f"  {call:<40} {meaning:<28} {outcome}")


def attempt(call, meaning, action, present=repr):
    """Runs one request and prints its result or the signal it raised."""
    try:
        show(call, meaning, present(action()))
    except tarvex.ErrSignal as error:
        words = SIGNAL_WORDS.get(str(error))
        show(call, meaning, f"ErrSignal {error}" + (f" ({words})" if words else ""))


def main(path):
    bus = tarvex.RS485(path, 115)
    print(f"Talking to the virtual devices on {path} at 115 kbit/s\n")

    print("Asking the thermometer (device 5) for values of every kind")
    attempt("askWord(5, 0x10)", "temperature, 1/100 degC", lambda: bus.askWord(5, 0x10),
            lambda value: f"{value} = {value / 100:.2f} degC")
    attempt("askByte(5, 0x11)", "firmware version", lambda: bus.askByte(5, 0x11))
    attempt("askLong(5, 0x12)", "offset, signed 24 bits", lambda: bus.askLong(5, 0x12))
    attempt("askData(5, 0x13)", "model name", lambda: bus.askData(5, 0x13))
    attempt("askData(5, 0x14)", "log, not ready yet (NOD)", lambda: bus.askData(5, 0x14))
    attempt('askRaw(b"\\x05\\x15hello")', "echo of the arguments",
            lambda: bus.askRaw(b"\x05\x15hello"))

    print("\nSending commands: DONE = 0, BUSY = 1")
    attempt("sendSimpleCommand(5, 0x20)", "start a measurement",
            lambda: bus.sendSimpleCommand(5, 0x20), RESULT_NAMES.get)
    attempt("sendByteCommand(5, 0x22, 4)", "set the averaging", lambda: bus.sendByteCommand(5, 0x22, 4),
            RESULT_NAMES.get)
    attempt("sendWordCommand(5, 0x23, 500)", "set the period, ms",
            lambda: bus.sendWordCommand(5, 0x23, 500), RESULT_NAMES.get)
    attempt('sendData(5, b"\\x01\\x02\\x03")', "upload three bytes",
            lambda: bus.sendData(5, b"\x01\x02\x03"), RESULT_NAMES.get)
    attempt("sendSimpleCommand(5, 0x21)", "calibrate, while it is busy",
            lambda: bus.sendSimpleCommand(5, 0x21), RESULT_NAMES.get)

    print("\nThe valve (device 9) has a bad line; replies are checked and timed")
    attempt("askWord(9, 0x10)", "reply in pieces, 2 ms apart", lambda: bus.askWord(9, 0x10))
    attempt("askByte(9, 0x11)", "END bytes before the reply", lambda: bus.askByte(9, 0x11))
    attempt("askWord(9, 0x12)", "reply 40 ms late", lambda: bus.askWord(9, 0x12))
    attempt("askWord(9, 0x13)", "wrong check byte", lambda: bus.askWord(9, 0x13))
    attempt("askWord(9, 0x16)", "200 bytes without an end", lambda: bus.askWord(9, 0x16))
    attempt("askWord(9, 0x30)", "a command it does not know", lambda: bus.askWord(9, 0x30))

    print("\nNobody answers at address 7")
    attempt("askWord(7, 0x10)", "absent device", lambda: bus.askWord(7, 0x10))

    print("\nArguments are checked before anything goes on the line")
    try:
        bus.sendData(5, bytes(127))
    except ValueError as error:
        show("sendData(5, bytes(127))", "too long for a request", f"ValueError: {error}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    main(sys.argv[1])
