"""The benchmark driver: round trips against the floor and the pyserial
client, instructions per exchange, allocations per request and the frame
microbenchmarks, with a verdict on each goal.

Usage: run.py [--build DIR] [--results DIR] [--rounds N] [--block N] [--calls K] [--quick]"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from clients import (  # noqa: E402
    REPLY_FRAME,
    REQUEST_FRAME,
    FloorClient,
    InProcessClient,
    PyserialLine,
    TarvexLine,
)
from cpus import quietest_cpus  # noqa: E402
from instructions import instructions_per_exchange  # noqa: E402
from plot import draw_roundtrip  # noqa: E402
from roundtrip import (  # noqa: E402
    markdown_rows,
    pooled,
    print_rows,
    run_rounds,
    summarize,
    write_csv,
)
from sim_process import running_sim  # noqa: E402

LINE_SPEEDS = (115200, 230400, 460800, 921600)
BITS_PER_BYTE = 10
# The programs, relative to the build directory.
SIM = os.path.join("tools", "sim", "tarvex-sim")
FLOOR = os.path.join("bench", "floor")
ALLOCATIONS = os.path.join("bench", "allocations")
MICRO = os.path.join("bench", "micro")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build-bench"))
    parser.add_argument("--results", default=os.path.join(HERE, "results"))
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--block", type=int, default=200)
    parser.add_argument("--calls", type=int, default=1000,
                        help="K: callgrind runs K and 2K exchanges")
    parser.add_argument("--quick", action="store_true",
                        help="a handful of iterations of everything, to see that it runs")
    arguments = parser.parse_args()
    if arguments.quick:
        arguments.rounds, arguments.block, arguments.calls = 2, 5, 5
    if min(arguments.rounds, arguments.block, arguments.calls) < 1:
        parser.error("--rounds, --block and --calls must be positive")
    for program in (SIM, FLOOR, ALLOCATIONS, MICRO):
        if not os.access(os.path.join(arguments.build, program), os.X_OK):
            parser.error(f"{program} is not built in {arguments.build}: run scripts/bench")
    return arguments


def measure_roundtrips(arguments, path, results):
    with FloorClient(os.path.join(arguments.build, FLOOR), path) as floor:
        clients = [InProcessClient(TarvexLine, path), floor, InProcessClient(PyserialLine, path)]
        blocks, lost = run_rounds(clients, arguments.rounds, arguments.block)
    rows = summarize(blocks, lost)
    print_rows(rows)
    write_csv(rows, os.path.join(results, "roundtrip.csv"))
    draw_roundtrip({name: pooled(b) for name, b in blocks.items()},
                   os.path.join(results, "roundtrip.png"))
    return rows


def measure_instructions(arguments, path):
    module_dir = os.path.join(arguments.build, "module")
    counts = {name: instructions_per_exchange(name, path, arguments.calls, module_dir)
              for name in ("tarvex", "pyserial")}
    for name, count in counts.items():
        print(f"{name:<10} {count:10.0f} instructions per exchange")
    print(f"ratio tarvex/pyserial {counts['tarvex'] / counts['pyserial']:.3f}")
    return counts


def measure_allocations(arguments, path):
    """Returns the request kinds that allocate anything the design does not allow."""
    table = subprocess.run([os.path.join(arguments.build, ALLOCATIONS), path],
                           check=True, capture_output=True, text=True).stdout
    print(table, end="")
    offenders = []
    for line in table.splitlines()[1:]:
        name, _total, vector, _log, other = line.split()[:5]
        if float(other) > 0 or (float(vector) > 0 and name not in ("askData", "askRaw")):
            offenders.append(name)
    return offenders


def run_micro(arguments):
    micro = [os.path.join(arguments.build, MICRO)]
    if arguments.quick:
        micro.append("--benchmark_min_time=0.001")
    sys.stdout.flush()
    subprocess.run(micro, check=True)


def wire_table(tarvex_us, pyserial_us):
    """The overheads above the floor beside the time the exchange takes on the line."""
    exchange_bytes = len(REQUEST_FRAME) + len(REPLY_FRAME)
    lines = ["| line speed (bit/s) | wire time of askWord | tarvex overhead | share "
             "| pyserial client overhead | share |",
             "|---:|---:|---:|---:|---:|---:|"]
    for speed in LINE_SPEEDS:
        wire_us = exchange_bytes * BITS_PER_BYTE / speed * 1e6
        lines.append(f"| {speed} | {wire_us:.1f} µs | {tarvex_us:.2f} µs "
                     f"| {tarvex_us / wire_us:.2%} | {pyserial_us:.1f} µs "
                     f"| {pyserial_us / wire_us:.1%} |")
    return (f"askWord: request {len(REQUEST_FRAME)} bytes + reply {len(REPLY_FRAME)} bytes "
            f"on the line, {BITS_PER_BYTE} bits per byte.\n\n" + "\n".join(lines))


def print_goals(roundtrip, instructions, offenders):
    tarvex, floor, pyserial = roundtrip["tarvex"], roundtrip["floor"], roundtrip["pyserial"]
    goals = [
        ("round trip within 5% of the floor", tarvex["ratio_to_floor"] <= 1.05,
         f"ratio {tarvex['ratio_to_floor']:.3f}"),
        ("overhead at most a tenth of the alternative's",
         tarvex["overhead_us"] <= pyserial["overhead_us"] / 10,
         f"{tarvex['overhead_us']:.2f} µs vs {pyserial['overhead_us']:.2f} µs "
         f"(floor {floor['median_us']:.2f} µs)"),
        ("instructions at most a tenth of the alternative's",
         instructions["tarvex"] <= instructions["pyserial"] / 10,
         f"{instructions['tarvex']:.0f} vs {instructions['pyserial']:.0f}"),
        ("no allocation beyond the returned vector and the log text", not offenders,
         "offending: " + ", ".join(offenders) if offenders else "none beyond them"),
    ]
    print("\n== goals")
    for goal, met, detail in goals:
        print(f"{'met   ' if met else 'MISSED'} {goal}: {detail}")


def pin_to_cpus():
    """Puts this process (and so every client it starts) on one quiet CPU and
    returns another for the device: the wake-up path between the two is then
    the same for every client, which narrows the spread a good deal."""
    chosen = quietest_cpus(2)
    if len(chosen) < 2:
        return None
    client_cpu, device_cpu = chosen
    os.sched_setaffinity(0, {client_cpu})
    print(f"clients on CPU {client_cpu}, device on CPU {device_cpu}")
    return device_cpu


def main():
    arguments = parse_arguments()
    results = arguments.results
    os.makedirs(results, exist_ok=True)
    sys.path.insert(0, os.path.join(arguments.build, "module"))
    device_cpu = pin_to_cpus()
    with running_sim(os.path.join(arguments.build, SIM), device_cpu) as path:
        print(f"== round trip of askWord: {arguments.rounds} rounds of {arguments.block} "
              f"exchanges per client, on {path}")
        rows = measure_roundtrips(arguments, path, results)
        print(f"\n== instructions per exchange (callgrind, {arguments.calls} and "
              f"{2 * arguments.calls} exchanges)")
        instructions = measure_instructions(arguments, path)
        print("\n== heap allocations per request")
        offenders = measure_allocations(arguments, path)
    print("\n== frame helpers, 128-byte payload of bytes that all need escapes")
    run_micro(arguments)

    roundtrip = {row["client"]: row for row in rows}
    table = wire_table(roundtrip["tarvex"]["overhead_us"], roundtrip["pyserial"]["overhead_us"])
    print("\n== overhead beside the wire time\n" + table)
    print_goals(roundtrip, instructions, offenders)
    if arguments.quick:
        print("(--quick: too few samples for the verdicts on time to mean anything)")
    with open(os.path.join(results, "summary.md"), "w") as summary:
        summary.write(markdown_rows(rows) + "\n\n")
        summary.write(f"Instructions per exchange: tarvex {instructions['tarvex']:.0f}, "
                      f"pyserial client {instructions['pyserial']:.0f}.\n\n")
        summary.write(table + "\n")
    print(f"\nresults in {results}: roundtrip.csv, roundtrip.png, summary.md")


if __name__ == "__main__":
    main()
