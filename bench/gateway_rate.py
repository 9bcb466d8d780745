"""Readings per second of tarvex-gateway on a paced virtual line
(tarvex-sim --line-speed 921600), against the exchange rate of the floor
client (bench/floor.cpp) on the same line, for one bus and for four buses
in parallel; and the gateway's CPU time per reading.

Usage: gateway_rate.py --build DIR [--seconds S] [--rounds N]. The points are due back to
back (nine word points every millisecond: more than the line can do, so the
bus never waits), so the rate is what the bus thread can reach."""

import argparse
import contextlib
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clients import COMMAND, floor_program  # noqa: E402
from cpus import quietest_cpus  # noqa: E402
from gateway_process import Gateway, bus_config, cpu_seconds  # noqa: E402
from paced_line import wire_limit  # noqa: E402
from sim_process import running_sim  # noqa: E402

LINE_BITS = 921600
# Nine word points at 1 ms ask for 98% of the line's time: accepted, and
# always due since every exchange also waits for the device.
POINTS = 9
FLOOR_BLOCK = 4000


def floor_rate(build, paths, cpus, blocks=3):
    """Exchanges per second of floor clients, one per path, run side by side
    (the median of `blocks`, summed over the clients), and the CPU seconds
    per exchange of the first. The clients share `cpus` as the gateway's
    bus threads do, so that both meet the same scheduler: one pinned to each
    CPU would lose more to a CPU the host takes away."""
    with contextlib.ExitStack() as running:
        floors = [running.enter_context(floor_program(build, path)) for path in paths]
        for floor in floors:
            os.sched_setaffinity(floor.process.pid, set(cpus))
        rates = [[] for _ in floors]
        cpu_before = cpu_seconds(floors[0].process.pid)
        for _ in range(blocks):
            for floor in floors:
                floor.send_block(FLOOR_BLOCK)
            for floor, client_rates in zip(floors, rates):
                answered, _ = floor.read_block()
                client_rates.append(len(answered) / (sum(answered) / 1e9))
        cpu = (cpu_seconds(floors[0].process.pid) - cpu_before) / (blocks * FLOOR_BLOCK)
    return sum(statistics.median(client_rates) for client_rates in rates), cpu


def gateway_rate(build, paths, cpus, seconds, directory, json_lines=True):
    """Readings per second of one gateway polling every path, and its CPU
    seconds per reading; without json_lines no reading is formatted or
    written, so the difference is what the JSON line costs."""
    points = [(f"p{n}", "word", COMMAND) for n in range(POINTS)]
    config = "" if json_lines else "[output]\njson_lines = false\n"
    config += "".join(bus_config(f"bus{n}", path, points) for n, path in enumerate(paths))
    gateway = Gateway(os.path.join(build, "tools", "gateway", "tarvex-gateway"), config,
                      directory, cpus=set(cpus))
    try:
        time.sleep(1.0)  # every bus open and polling
        start_count, start_cpu, start = gateway.exchanges(), gateway.cpu_seconds(), time.monotonic()
        time.sleep(seconds)
        count, cpu, end = gateway.exchanges(), gateway.cpu_seconds(), time.monotonic()
        overruns = sum(value for name, value in gateway.metrics().items()
                       if name.startswith("tarvex_point_overruns_total"))
    finally:
        gateway.stop()
    readings = count - start_count
    return readings / (end - start), (cpu - start_cpu) / readings, overruns


def spread(ratios):
    ratios = list(ratios)
    return f"{min(ratios):.3f} to {max(ratios):.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()
    sim = os.path.join(arguments.build, "tools", "sim", "tarvex-sim")

    cpus = quietest_cpus(8)
    if len(cpus) < 8:
        print(f"only {len(cpus)} CPUs: four buses in parallel need 8 (4 devices, 4 bus threads); "
              "the scaling figure means nothing here")
    device_cpus, client_cpus = cpus[::2], cpus[1::2]
    flags = ["--line-speed", str(LINE_BITS)]
    # Interleaved rounds, so that a burst of other work on the machine moves
    # one round and not one client's figure.
    rounds = []
    with contextlib.ExitStack() as devices, tempfile.TemporaryDirectory() as directory:
        paths = [devices.enter_context(running_sim(sim, device_cpus[n % len(device_cpus)], flags))
                 for n in range(4)]
        for _ in range(arguments.rounds):
            floor_rate_round = floor_rate(arguments.build, paths[:1], client_cpus[:1])
            floors = floor_rate(arguments.build, paths, client_cpus[:4])[0]
            one = gateway_rate(arguments.build, paths[:1], client_cpus[:1],
                               arguments.seconds, directory)
            four = gateway_rate(arguments.build, paths, client_cpus[:4],
                                arguments.seconds, directory)
            quiet = gateway_rate(arguments.build, paths[:1], client_cpus[:1],
                                 arguments.seconds, directory, json_lines=False)
            rounds.append((floor_rate_round[0], one, four, floor_rate_round[1], floors, quiet))

    wire_us = 1e6 / wire_limit(LINE_BITS)
    print(f"paced line {LINE_BITS} bit/s: askWord is {wire_us:.1f} µs on the wire; "
          f"{arguments.rounds} rounds of {arguments.seconds:g} s, medians")
    floor = statistics.median(r[0] for r in rounds)
    one = statistics.median(r[1][0] for r in rounds)
    four = statistics.median(r[2][0] for r in rounds)
    to_floor = statistics.median(r[1][0] / r[0] for r in rounds)
    scaling = statistics.median(r[2][0] / r[1][0] for r in rounds)
    print("| client | exchanges/s | ratio |")
    print("|---|---:|---:|")
    print(f"| floor (bench/floor.cpp) | {floor:,.0f} | 1.000 |")
    print(f"| tarvex-gateway, one bus | {one:,.0f} | {to_floor:.3f} of the floor |")
    print(f"| tarvex-gateway, four buses | {four:,.0f} | {scaling:.2f}x one bus |")
    floors = statistics.median(r[4] for r in rounds)
    floors_scaling = statistics.median(r[4] / r[0] for r in rounds)
    print(f"| four floor clients side by side | {floors:,.0f} | {floors_scaling:.2f}x one "
          "(what the machine allows) |")
    cpu_one = statistics.median(r[1][1] for r in rounds)
    cpu_four = statistics.median(r[2][1] for r in rounds)
    cpu_floor = statistics.median(r[3] for r in rounds)
    print(f"CPU time per reading: {cpu_one * 1e6:.1f} µs (one bus), {cpu_four * 1e6:.1f} µs "
          f"(four buses); the floor's per exchange {cpu_floor * 1e6:.1f} µs")
    cpu_quiet = statistics.median(r[5][1] for r in rounds)
    print(f"without JSON lines (one bus): {statistics.median(r[5][0] for r in rounds):,.0f} "
          f"readings/s, {cpu_quiet * 1e6:.1f} µs CPU per reading: the JSON line costs "
          f"{(cpu_one - cpu_quiet) * 1e6:.1f} µs of it, the bus thread's work around the "
          f"exchange {(cpu_quiet - cpu_floor) * 1e6:.1f} µs more than the floor's")
    print(f"every point overran, as meant: {rounds[0][1][2]:,.0f} missed deadlines in a round")
    # Four floor clients side by side are what four buses can reach on this
    # machine; 3.8x one bus was more than four floors reach.
    four_to_floors = statistics.median(r[2][0] / r[4] for r in rounds)
    cpu_to_floor = statistics.median(r[1][1] / r[3] for r in rounds)
    print(f"four buses: {four_to_floors:.3f} of four floor clients; CPU per reading "
          f"{cpu_to_floor:.2f}x the floor's per exchange")
    # A gateway above its floor is within this spread, or the method is wrong.
    print("spread over the rounds: one bus / floor " + spread(r[1][0] / r[0] for r in rounds)
          + ", four buses / four floors " + spread(r[2][0] / r[4] for r in rounds)
          + ", CPU per reading / floor's " + spread(r[1][1] / r[3] for r in rounds))
    goals = [("one bus >= 0.95 of the floor", to_floor >= 0.95),
             ("four buses >= 0.95 of four floor clients", four_to_floors >= 0.95),
             ("CPU per reading <= 1.2x the floor's per exchange", cpu_to_floor <= 1.2)]
    for goal, met in goals:
        print(f"{'met   ' if met else 'MISSED'} {goal}")


if __name__ == "__main__":
    main()
