"""Readings per second of tarvex-gateway on a paced virtual line
(tarvex-sim --line-speed 921600), against the exchange rate of the floor
client (bench/floor.cpp) on the same line, for one bus and for four buses
in parallel; and the gateway's CPU time per reading.

Usage: gateway_rate.py --build DIR [--seconds S]. The points are due back to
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


def floor_rate(floor_binary, path, cpu, blocks=3):
    """Exchanges per second of the floor client, the median of `blocks`."""
    process = subprocess.Popen([floor_binary, path, REQUEST, REPLY], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    os.sched_setaffinity(process.pid, {cpu})
    rates = []
    for _ in range(blocks):
        process.stdin.write(f"{FLOOR_BLOCK}\n")
        process.stdin.flush()
        samples = [int(sample) for sample in process.stdout.readline().split()]
        answered = [sample for sample in samples if sample > 0]
        rates.append(len(answered) / (sum(answered) / 1e9))
    process.stdin.close()
    process.wait(timeout=10)
    return statistics.median(rates)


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
    parser.add_argument("--seconds", type=float, default=5.0)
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
    try:
        with tempfile.TemporaryDirectory() as directory:
            floor_before = floor_rate(floor, devices[0].path, client_cpus[0])
            one, cpu_one, overruns_one = gateway_rate(arguments.build, [devices[0].path],
                                                      client_cpus[:1], arguments.seconds, directory)
            floor_after = floor_rate(floor, devices[0].path, client_cpus[0])
            four, cpu_four, _ = gateway_rate(arguments.build, [d.path for d in devices],
                                             client_cpus[:4], arguments.seconds, directory)
    finally:
        for device in devices:
            device.stop()

    floor = statistics.mean([floor_before, floor_after])
    wire_us = (len(REQUEST) + len(REPLY)) // 2 * 10 / LINE_BITS * 1e6
    print(f"paced line {LINE_BITS} bit/s: askWord is {wire_us:.1f} µs on the wire")
    print(f"| client | exchanges/s | ratio |")
    print(f"|---|---:|---:|")
    print(f"| floor (bench/floor.cpp) | {floor:,.0f} | 1.000 |")
    print(f"| tarvex-gateway, one bus | {one:,.0f} | {one / floor:.3f} |")
    print(f"| tarvex-gateway, four buses | {four:,.0f} | {four / one:.2f}x one bus |")
    print(f"CPU time per reading: {cpu_one * 1e6:.1f} µs (one bus), {cpu_four * 1e6:.1f} µs "
          f"(four buses); overruns counted on one bus: {overruns_one:.0f}")
    goals = [("one bus >= 0.95 of the floor", one / floor >= 0.95),
             ("four buses >= 3.8x one bus", four / one >= 3.8)]
    for goal, met in goals:
        print(f"{'met   ' if met else 'MISSED'} {goal}")


if __name__ == "__main__":
    main()
