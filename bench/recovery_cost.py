"""What letting the line fall quiet costs: after an exchange that did not take
its whole reply, the next one first waits until 10 ms have passed without a
byte. Measured from Python on tarvex-sim: askWord to an address no device
answers (DSC every time), back to back and with a pause between the calls,
an answered askWord right after a DSC and the one after it, a round of ten
calls of which one goes to the silent address, and the first two answered
calls on a freshly opened line, made at once. Then the same line carrying
another device's data stream (tarvex-sim --stream): an answered askWord and
a silent one, against the line without it.

Usage: recovery_cost.py --build DIR [--calls N] [--rounds R] [--pause-ms P] [--quick]"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from clients import ADDRESS, COMMAND, EXPECTED_WORD, TarvexLine  # noqa: E402
from cpus import pin_to_cpus  # noqa: E402
from sim_process import running_sim  # noqa: E402

# No device of the simulator's default description has this address.
SILENT_ADDRESS = ADDRESS + 1
SIM = os.path.join("tools", "sim", "tarvex-sim")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    parser.add_argument("--calls", type=int, default=50, help="timed calls per case and round")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pause-ms", type=float, default=20.0)
    parser.add_argument("--quick", action="store_true", help="a few calls, to see that it runs")
    arguments = parser.parse_args()
    if arguments.quick:
        arguments.calls, arguments.rounds = 3, 1
    if min(arguments.calls, arguments.rounds) < 1 or arguments.pause_ms < 0:
        parser.error("--calls and --rounds must be positive, --pause-ms not negative")
    if not os.access(os.path.join(arguments.build, SIM), os.X_OK):
        parser.error(f"{SIM} is not built in {arguments.build}: run scripts/bench")
    return arguments


def ask_silent(ask_word, failure):
    try:
        value = ask_word(SILENT_ADDRESS, COMMAND)
    except failure as error:
        if str(error) != "DSC":
            raise
        return
    raise RuntimeError(f"address {SILENT_ADDRESS} answered {value}")


def ask_answered(line):
    value = line.ask_word(ADDRESS, COMMAND)
    if value != EXPECTED_WORD:
        raise RuntimeError(f"expected {EXPECTED_WORD}, got {value}")


def timed_calls(count, timed, before=lambda: None):
    """Nanoseconds of `timed` in each of `count` runs; what `before` does
    first is not counted."""
    clock = time.perf_counter_ns
    samples = []
    for _ in range(count):
        before()
        start = clock()
        timed()
        samples.append(clock() - start)
    return samples


def silent_calls(line, count, pause_s):
    """Nanoseconds of each silent call, the pause before it not counted."""
    return timed_calls(count, lambda: ask_silent(line.ask_word, line.failure),
                       before=lambda: time.sleep(pause_s) if pause_s else None)


def answered_after_silence(line, count):
    """Nanoseconds of each answered call that follows a DSC at once."""
    return timed_calls(count, lambda: ask_answered(line),
                       before=lambda: ask_silent(line.ask_word, line.failure))


def second_answered_after_silence(line, count):
    """Nanoseconds of the answered call after the one that follows a DSC:
    the reply taken right after the failure may have been a late one, so
    this call lets the line fall quiet first."""
    def silent_then_answered():
        ask_silent(line.ask_word, line.failure)
        ask_answered(line)

    return timed_calls(count, lambda: ask_answered(line), before=silent_then_answered)


def rounds_of_ten(line, count):
    """Nanoseconds of each round of ten calls back to back, the first to the
    silent address and nine answered."""
    def round_of_ten():
        ask_silent(line.ask_word, line.failure)
        for _ in range(9):
            line.ask_word(ADDRESS, COMMAND)

    return timed_calls(max(1, count // 5), round_of_ten)


def answered_calls(line, count):
    return timed_calls(count, lambda: ask_answered(line))


def first_two_after_opening(path, build, count):
    """Nanoseconds of the first two answered calls of `count` freshly
    opened lines, each pair made at once after the open."""
    clock = time.perf_counter_ns
    samples = []
    for _ in range(count):
        line = TarvexLine(path, build)
        try:
            start = clock()
            for _ in range(2):
                ask_answered(line)
            samples.append(clock() - start)
        finally:
            line.close()
    return samples


def measure(path, build, arguments):
    pause_s = arguments.pause_ms / 1000
    cases = {
        "silent device, back to back": lambda line, count: silent_calls(line, count, 0),
        f"silent device, {arguments.pause_ms:g} ms pause before each call":
            lambda line, count: silent_calls(line, count, pause_s),
        "answered askWord right after a DSC": answered_after_silence,
        "answered askWord, the second after a DSC": second_answered_after_silence,
        "round of ten calls, one of them silent": rounds_of_ten,
    }
    samples = {name: [] for name in cases}
    # Interleaved rounds, so that drift of the machine hits every case alike.
    # Each block opens the line afresh: its first calls pay the window a new
    # object waits from the open (measured on its own below), which the
    # median leaves out.
    for _ in range(arguments.rounds):
        for name, run in cases.items():
            line = TarvexLine(path, build)
            try:
                samples[name] += run(line, arguments.calls)
            finally:
                line.close()
        samples.setdefault("first two answered calls after opening, at once", []).extend(
            first_two_after_opening(path, build, max(1, arguments.calls // 5)))
    return samples


def measure_stream(sim, device_cpu, build, arguments, rate):
    """Answered and silent calls on a line that carries a stream of `rate`
    frames a second, and answered ones on the same line without it."""
    cases = {}
    for flags, label in (((), "no stream"),
                         (("--stream", "--stream-rate", str(rate)), f"stream of {rate:g}/s")):
        with running_sim(sim, device_cpu, list(flags)) as path:
            line = TarvexLine(path, build)
            time.sleep(0.012)
            try:
                cases[f"answered askWord, {label}"] = answered_calls(line, arguments.calls * 4)
                cases[f"silent device, back to back, {label}"] = silent_calls(
                    line, arguments.calls, 0)
            finally:
                line.close()
    return cases


def main():
    arguments = parse_arguments()
    sys.path.insert(0, os.path.join(arguments.build, "module"))
    device_cpu = pin_to_cpus()
    with running_sim(os.path.join(arguments.build, SIM), device_cpu) as path:
        print(f"== line recovery: askWord({SILENT_ADDRESS}, {COMMAND:#x}) to no device, "
              f"{arguments.rounds} rounds of {arguments.calls} calls per case, on {path}")
        samples = measure(path, arguments.build, arguments)
    for rate in (100.0, 1000.0):
        samples.update(measure_stream(os.path.join(arguments.build, SIM), device_cpu,
                                      arguments.build, arguments, rate))
    print("| case | median per call | p10 | p90 |\n|---|---:|---:|---:|")
    for name, taken in samples.items():
        ms = [sample / 1e6 for sample in taken]
        deciles = statistics.quantiles(ms, n=10, method="inclusive") if len(ms) > 1 else ms * 9
        print(f"| {name} | {statistics.median(ms):.2f} ms | {deciles[0]:.2f} ms "
              f"| {deciles[-1]:.2f} ms |")
    if arguments.quick:
        print("(--quick: too few samples for the figures to mean anything)")


if __name__ == "__main__":
    main()
