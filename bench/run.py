"""The benchmark driver: round trips of each client against its floor (tarvex
and the pyserial client against the floor of a Python program, the C++
library against the C floor), exchanges per second on a paced line,
instructions per exchange, allocations per request and the frame
microbenchmarks, with a verdict on each goal.

Usage: run.py [--build DIR] [--results DIR] [--rounds N] [--block N] [--calls K] [--quick]"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from clients import (  # noqa: E402
    CPP_CLIENT,
    FLOOR,
    REPLY_FRAME,
    REQUEST_FRAME,
    InProcessClient,
    PyserialLine,
    PythonFloorLine,
    TarvexLine,
    cpp_program,
    floor_program,
)
from cpus import pin_to_cpus  # noqa: E402
from instructions import instructions_per_exchange  # noqa: E402
from paced_line import PACED_SPEEDS, measure_paced, paced_table  # noqa: E402
from plot import draw_roundtrip  # noqa: E402
from python_floor import floor_module  # noqa: E402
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
    parser.add_argument("--paced-rounds", type=int, default=20,
                        help="rounds on each paced line")
    parser.add_argument("--quick", action="store_true",
                        help="a handful of iterations of everything, to see that it runs")
    arguments = parser.parse_args()
    if arguments.quick:
        arguments.rounds, arguments.block, arguments.calls = 2, 5, 5
        arguments.paced_rounds = 2
    if min(arguments.rounds, arguments.block, arguments.calls, arguments.paced_rounds) < 1:
        parser.error("--rounds, --block, --calls and --paced-rounds must be positive")
    for program in (SIM, FLOOR, CPP_CLIENT, ALLOCATIONS, MICRO):
        if not os.access(os.path.join(arguments.build, program), os.X_OK):
            parser.error(f"{program} is not built in {arguments.build}: run scripts/bench")
    if floor_module(arguments.build) is None:
        parser.error(f"the floor module is not built in {arguments.build}: run scripts/bench")
    return arguments


def measure_roundtrips(arguments, path, results):
    build = arguments.build
    with floor_program(build, path) as floor, cpp_program(build, path) as cpp:
        clients = [InProcessClient(TarvexLine, path, build),
                   InProcessClient(PythonFloorLine, path, build), floor, cpp,
                   InProcessClient(PyserialLine, path, build)]
        blocks, lost = run_rounds(clients, arguments.rounds, arguments.block)
    rows = summarize(blocks, lost, {client.name: client.floor for client in clients})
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


def print_goals(roundtrip, paced, instructions, offenders):
    tarvex, cpp, pyserial = roundtrip["tarvex"], roundtrip["c++ library"], roundtrip["pyserial"]
    python_floor = roundtrip["python floor"]
    fastest = next(run for run in paced if run["speed"] == max(PACED_SPEEDS))
    goals = [
        ("C++ library within 3% of the C floor", cpp["ratio_to_floor"] <= 1.03,
         f"ratio {cpp['ratio_to_floor']:.3f}"),
        ("module within 5% of the floor of a Python program", tarvex["ratio_to_floor"] <= 1.05,
         f"ratio {tarvex['ratio_to_floor']:.3f}"),
        ("overhead at most a tenth of the alternative's",
         tarvex["overhead_us"] <= pyserial["overhead_us"] / 10,
         f"{tarvex['overhead_us']:.2f} µs vs {pyserial['overhead_us']:.2f} µs "
         f"(floor of Python {python_floor['median_us']:.2f} µs)"),
        (f"on the paced line at {fastest['speed']} bit/s, at least 0.97 of the floor's rate",
         fastest["tarvex_to_python_floor"] >= 0.97,
         f"{fastest['rates']['tarvex']:.0f}/s vs {fastest['rates']['python floor']:.0f}/s, "
         f"ratio {fastest['tarvex_to_python_floor']:.3f}"),
        ("instructions at most a tenth of the alternative's",
         instructions["tarvex"] <= instructions["pyserial"] / 10,
         f"{instructions['tarvex']:.0f} vs {instructions['pyserial']:.0f}"),
        ("no allocation beyond the returned vector and the log text", not offenders,
         "offending: " + ", ".join(offenders) if offenders else "none beyond them"),
    ]
    print("\n== goals")
    for goal, met, detail in goals:
        print(f"{'met   ' if met else 'MISSED'} {goal}: {detail}")
    # A client cannot do the floor's work for less: one below its floor says
    # the floor is not what the client does, or the run too noisy to tell.
    for name in ("tarvex", "c++ library"):
        if roundtrip[name]["overhead_us"] < 0:
            print(f"NOTE   {name} measured {-roundtrip[name]['overhead_us']:.2f} µs below its "
                  "floor: within the noise of this run, or the floor is wrong")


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
    paced = []
    for speed in PACED_SPEEDS:
        print(f"\n== exchanges per second on a line paced at {speed} bit/s "
              f"({arguments.paced_rounds} rounds of {arguments.block})")
        run = measure_paced(arguments.build, os.path.join(arguments.build, SIM), device_cpu,
                            speed, arguments.paced_rounds, arguments.block)
        for name, rate in run["rates"].items():
            print(f"{name:<13} {rate:9.0f}/s" + (f"  ({run['lost'][name]} lost)"
                                               if run["lost"][name] else ""))
        print(f"{'wire limit':<13} {run['limit']:9.0f}/s   tarvex / floor of Python "
              f"{run['tarvex_to_python_floor']:.3f}")
        paced.append(run)
    print("\n== frame helpers, 128-byte payload of bytes that all need escapes")
    run_micro(arguments)

    roundtrip = {row["client"]: row for row in rows}
    table = wire_table(roundtrip["tarvex"]["overhead_us"], roundtrip["pyserial"]["overhead_us"])
    print("\n== overhead above the floor of Python beside the wire time\n" + table)
    print_goals(roundtrip, paced, instructions, offenders)
    if arguments.quick:
        print("(--quick: too few samples for the verdicts on time to mean anything)")
    with open(os.path.join(results, "summary.md"), "w") as summary:
        summary.write(markdown_rows(rows) + "\n\n")
        summary.write(f"Instructions per exchange: tarvex {instructions['tarvex']:.0f}, "
                      f"pyserial client {instructions['pyserial']:.0f}.\n\n")
        summary.write(table + "\n\n")
        summary.write(paced_table(paced) + "\n")
    print(f"\nresults in {results}: roundtrip.csv, roundtrip.png, summary.md")


if __name__ == "__main__":
    main()
