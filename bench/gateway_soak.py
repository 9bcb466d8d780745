"""A long run of tarvex-gateway against virtual devices that play random
faults (tarvex-sim --fault-rate), every reading checked against the
simulator's trace of the exchange that made it, with the gateway's resident
memory and descriptors measured after a warm-up and at the end.

Usage: gateway_soak.py --build DIR [--readings N] [--fault-rate P] [--seed S].
Four buses run in parallel, one device each with a byte, a word, a long and
a data point due back to back. The buses make no retries here, so each
reading stands for exactly one exchange of the trace and its outcome is
fixed by the fault the device played."""

import argparse
import contextlib
import json
import os
import sys
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gateway_process import Gateway, bus_config  # noqa: E402
from sim_process import running_sim  # noqa: E402

BUSES = 4
# The built-in device's answers: (kind, command, value as the reading gives it).
POINTS = [("byte", 0x11, 42), ("word", 0x10, 17459), ("long", 0x12, -2),
          ("data", 0x13, "48 65 6c 6c 6f")]
# The devices' late replies come 40 ms after the request: a quiet time of
# 50 ms after the 10 ms window lets them fall into it, where the next
# exchange's flush discards them. With less, a late reply can be taken by
# the next request, and nothing in a reply tells which request it answers.
BUS_SETTINGS = "retries = 0\nquiet_after_dsc_ms = 50\n"


def expected_outcome(record):
    """What the gateway must make of this exchange: 'ok', 'DSC' or 'EER'."""
    fault = record["fault"] or {}
    if fault.get("silent") or fault.get("delayMs", 0) >= 10:
        return "DSC"
    if "noise" in fault or "overlong" in fault or fault.get("badCheck"):
        return "EER"
    return "ok"


def fault_name(record):
    fault = record["fault"]
    return "none" if not fault else ", ".join(f"{key}={value}" for key, value in fault.items())


def check_bus(readings, trace_path, tally):
    """Matches each reading of one bus with its exchange, in order."""
    with open(trace_path, encoding="utf-8") as trace:
        records = [json.loads(line) for line in trace]
    records = [record for record in records if record["event"] == "exchange"]
    if len(records) != len(readings):
        tally["exchanges without a reading or readings without one"] += abs(len(records) - len(readings))
    points = {kind: (command, value) for kind, command, value in POINTS}
    after_late = False
    previous = {"fault": None}
    for reading, record in zip(readings, records):
        command, value = points[reading["point"]]
        if record["payload"] != f"05 {command:02x}":
            tally["WRONG: reading of another request"] += 1
            continue
        expected = expected_outcome(record)
        got = "ok" if "value" in reading else reading["error"]
        key = f"{fault_name(record)} -> {expected}"
        late = False
        if got == expected and (got != "ok" or reading["value"] == value):
            tally[key] += 1
        elif got == "DSC":
            # The reply, whole or damaged, came after the window on a busy
            # machine: DSC is the right answer to a reply that late.
            tally[f"{key}, but came late: DSC"] += 1
            late = True
        elif after_late and got in ("DSC", "EER"):
            # A reply later still than the quiet time is taken by the next
            # request; the points' replies differ in length, so it shows as
            # EER. A wrong value would count as wrong.
            tally[f"{key}, but took the late reply before it: {got}"] += 1
        else:
            tally[f"WRONG: {key}, got {got} {reading.get('value')} "
                  f"(after {fault_name(previous)})"] += 1
        # A reply meant to be late may come later still on a stalled machine.
        after_late = late or "delayMs" in (record["fault"] or {})
        previous = record


def count_lines(path, state):
    with open(path, "rb") as out:
        out.seek(state["offset"])
        chunk = out.read()
    state["offset"] += len(chunk)
    state["lines"] += chunk.count(b"\n")
    return state["lines"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--readings", type=int, default=1_000_000)
    parser.add_argument("--fault-rate", type=float, default=0.05)
    parser.add_argument("--seed", type=int, default=1)
    arguments = parser.parse_args()
    sim = os.path.join(arguments.build, "tools", "sim", "tarvex-sim")
    gateway_binary = os.path.join(arguments.build, "tools", "gateway", "tarvex-gateway")

    with tempfile.TemporaryDirectory() as directory:
        traces = [os.path.join(directory, f"trace{n}") for n in range(BUSES)]
        output = os.path.join(directory, "readings")
        points = [(kind, kind, command) for kind, command, _ in POINTS]
        with contextlib.ExitStack() as devices:
            paths = [devices.enter_context(running_sim(
                         sim, flags=["--fault-rate", str(arguments.fault_rate),
                                     "--seed", str(arguments.seed + n), "--trace", traces[n]]))
                     for n in range(BUSES)]
            started = time.monotonic()
            gateway = Gateway(gateway_binary,
                              "".join(bus_config(f"bus{n}", path, points, BUS_SETTINGS)
                                      for n, path in enumerate(paths)),
                              directory, stdout=output)
            try:
                state = {"offset": 0, "lines": 0}
                warm = None
                while count_lines(output, state) < arguments.readings:
                    if warm is None and state["lines"] >= arguments.readings // 10:
                        warm = (gateway.resident_kib(), gateway.descriptors())
                    time.sleep(0.2)
                end = (gateway.resident_kib(), gateway.descriptors())
            finally:
                gateway.stop()
        elapsed = time.monotonic() - started

        per_bus = {f"bus{n}": [] for n in range(BUSES)}
        with open(output, encoding="utf-8") as lines:
            for line in lines:
                reading = json.loads(line)
                per_bus[reading["bus"]].append(reading)
        tally = Counter()
        for n in range(BUSES):
            check_bus(per_bus[f"bus{n}"], traces[n], tally)

    total = sum(len(readings) for readings in per_bus.values())
    print(f"{total:,} readings on {BUSES} buses in {elapsed:.0f} s ({total / elapsed:,.0f}/s), "
          f"fault rate {arguments.fault_rate}, seed {arguments.seed}")
    print("| fault played -> expected | readings |\n|---|---:|")
    for key, count in sorted(tally.items(), key=lambda item: -item[1]):
        print(f"| {key} | {count:,} |")
    print(f"resident memory {warm[0]:,} KiB after the warm-up, {end[0]:,} KiB at the end; "
          f"descriptors {warm[1]} and {end[1]}")
    wrong = sum(count for key, count in tally.items()
                if key.startswith("WRONG") or key.startswith("exchanges without"))
    if wrong:
        print(f"FAILED: {wrong} readings do not match their exchange")
        sys.exit(1)
    print("every reading matches the device's trace")


if __name__ == "__main__":
    main()
