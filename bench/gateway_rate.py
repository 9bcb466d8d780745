"""Readings per second of tarvex-gateway on a paced virtual line
(tarvex-sim --line-speed 921600), against the exchange rate of the floor
client (bench/floor.cpp) on the same line, for one bus and for four buses
in parallel; and the gateway's CPU time per reading.

Usage: gateway_rate.py --build DIR [--seconds S] [--rounds N]. The points are due back to
back (nine word points every millisecond: more than the line can do, so the
bus never waits), so the rate is what the bus thread can reach."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cpus import quietest_cpus  # noqa: E402
from gateway_process import Device, Gateway, bus_config  # noqa: E402

LINE_BITS = 921600
# askWord(5, 0x10) and the built-in device's reply, as on the wire.
REQUEST = "051031c0"
REPLY = "05103344f1c0"
# Nine word points at 1 ms ask for 98% of the line's time: accepted, and
# always due since every exchange also waits for the device.
POINTS = 9
FLOOR_BLOCK = 4000


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def floor_rate(floor_binary, paths, cpus, blocks=3):
    """Exchanges per second of floor clients, one per path, run side by side
    (the median of `blocks`, summed over the clients), and the CPU seconds
    per exchange of the first."""
    processes = []
    for path, cpu in zip(paths, cpus):
        process = subprocess.Popen([floor_binary, path, REQUEST, REPLY], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        os.sched_setaffinity(process.pid, {cpu})
        processes.append(process)
    rates = [[] for _ in processes]
    for _ in range(blocks):
        for process in processes:
            process.stdin.write(f"{FLOOR_BLOCK}\n")
            process.stdin.flush()
        for process, client_rates in zip(processes, rates):
            samples = [int(sample) for sample in process.stdout.readline().split()]
            answered = [sample for sample in samples if sample > 0]
            client_rates.append(len(answered) / (sum(answered) / 1e9))
    cpu = cpu_seconds(processes[0].pid) / (blocks * FLOOR_BLOCK)
    for process in processes:
        process.stdin.close()
        process.wait(timeout=10)
    return sum(statistics.median(client_rates) for client_rates in rates), cpu


def gateway_rate(build, paths, cpus, seconds, directory):
    """Readings per second of one gateway polling every path, and its CPU
    seconds per reading."""
    config = "".join(bus_config(f"bus{n}", path, POINTS) for n, path in enumerate(paths))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()
    sim = os.path.join(arguments.build, "tools", "sim", "tarvex-sim")
    floor = os.path.join(arguments.build, "bench", "floor")

    cpus = quietest_cpus(8)
    if len(cpus) < 8:
        print(f"only {len(cpus)} CPUs: four buses in parallel need 8 (4 devices, 4 bus threads); "
              "the scaling figure means nothing here")
    device_cpus, client_cpus = cpus[::2], cpus[1::2]
    flags = ["--line-speed", str(LINE_BITS)]
    devices = [Device(sim, flags, device_cpus[n % len(device_cpus)]) for n in range(4)]
    # Interleaved rounds, so that a burst of other work on the machine moves
    # one round and not one client's figure.
    rounds = []
    try:
        with tempfile.TemporaryDirectory() as directory:
            for _ in range(arguments.rounds):
                floor_rate_round = floor_rate(floor, [devices[0].path], client_cpus[:1])
                floors = floor_rate(floor, [d.path for d in devices], client_cpus[:4])[0]
                one = gateway_rate(arguments.build, [devices[0].path], client_cpus[:1],
                                   arguments.seconds, directory)
                four = gateway_rate(arguments.build, [d.path for d in devices], client_cpus[:4],
                                    arguments.seconds, directory)
                rounds.append((floor_rate_round[0], one, four, floor_rate_round[1], floors))
    finally:
        for device in devices:
            device.stop()

    wire_us = (len(REQUEST) + len(REPLY)) // 2 * 10 / LINE_BITS * 1e6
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
    print(f"every point overran, as meant: {rounds[0][1][2]:,.0f} missed deadlines in a round")
    one, four = to_floor, scaling
    goals = [("one bus >= 0.95 of the floor", one >= 0.95),
             ("four buses >= 3.8x one bus", four >= 3.8)]
    for goal, met in goals:
        print(f"{'met   ' if met else 'MISSED'} {goal}")


if __name__ == "__main__":
    main()
