"""What the status page costs the buses: readings per second of
tarvex-gateway polling one bus flat out on a paced virtual line
(tarvex-sim --line-speed 921600) while CLIENTS clients each fetch
/status.json RATE times a second, against a second gateway alike polled
by nobody in the same seconds, so that what the shared machine does to
both cancels out.

Usage: status_poll.py --build DIR [--seconds S] [--rounds N]. Each gateway
runs on one CPU, its bus thread and HTTP server together, as on a small
machine; the devices and the clients have CPUs of their own. Rounds with
no client at all give the spread of the method itself, and rounds of the
same fetches of /metrics what any page of this server costs its thread."""

import argparse
import contextlib
import multiprocessing
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clients import COMMAND  # noqa: E402
from cpus import quietest_cpus  # noqa: E402
from gateway_process import Gateway, bus_config  # noqa: E402
from sim_process import running_sim  # noqa: E402

LINE_BITS = 921600
POINTS = 9  # as bench/gateway_rate.py: always due, so the line sets the rate
CLIENTS = 10
RATE = 10  # fetches per second per client
GOAL = 0.01


def fetch_loop(url, period, stop, counts, index):
    """Fetches `url` every `period` seconds (fixed rate) until `stop`."""
    due = time.monotonic()
    while not stop.is_set():
        with urllib.request.urlopen(url, timeout=5) as answer:
            answer.read()
        counts[index] += 1
        due += period
        stop.wait(max(0.0, due - time.monotonic()))


def clients_process(url, cpus, stop, total):
    """CLIENTS threads fetching, in a process of their own on `cpus`, so
    the interpreter's lock is not the bench's own."""
    os.sched_setaffinity(0, set(cpus))
    counts = [0] * CLIENTS
    threads = [threading.Thread(target=fetch_loop, args=(url, 1 / RATE, stop, counts, n))
               for n in range(CLIENTS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    total.value = sum(counts)


def thread_seconds(pid):
    """CPU seconds of each live thread of a process, by thread id, from the
    scheduler's count (as gateway_process.cpu_seconds sums them)."""
    seconds = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                seconds[task] = int(stat.read().split()[0]) / 1e9
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return seconds


def server_seconds(before, after):
    """The HTTP server thread's CPU seconds between two thread_seconds():
    with no MQTT and no JSON Lines, the gateway's threads are its main
    thread (asleep), the bus thread (the busiest) and the server, so the
    server is the busier of the other two."""
    used = sorted(after[task] - before.get(task, 0) for task in after)
    return used[-2] if len(used) >= 2 else 0.0


def rates(gateways, seconds, url=None, cpus=None):
    """Readings per second and CPU seconds of each gateway over the same
    `seconds`, with the clients fetching `url` meanwhile when it is given;
    and the fetches per second they made."""
    stop = multiprocessing.Event()
    total = multiprocessing.Value("q", 0)
    clients = None
    if url:
        clients = multiprocessing.Process(target=clients_process, args=(url, cpus, stop, total))
        clients.start()
        time.sleep(0.3)  # every client fetching
    before, start = [gateway.exchanges() for gateway in gateways], time.monotonic()
    threads_before = [thread_seconds(gateway.process.pid) for gateway in gateways]
    time.sleep(seconds)
    after, end = [gateway.exchanges() for gateway in gateways], time.monotonic()
    server = [server_seconds(was, thread_seconds(gateway.process.pid))
              for gateway, was in zip(gateways, threads_before)]
    if clients:
        stop.set()
        clients.join(timeout=20)
        if clients.exitcode != 0:
            raise RuntimeError("a client failed")
    # The fetches counted include those of the start before the window.
    fetches = total.value / (end - start + 0.3)
    return [(b - a) / (end - start) for a, b in zip(before, after)], fetches, server, end - start


def change(rounds):
    """The loaded gateway's rate against the quiet one's in the same
    window, the roles swapped every round so that whatever tells the two
    apart (their CPUs, their devices) cancels: the geometric mean of the
    two roles' medians, minus 1."""
    ratios = [(r[0][n % 2] / r[0][1 - n % 2]) for n, r in enumerate(rounds)]
    even = statistics.median(ratios[0::2])
    odd = statistics.median(ratios[1::2]) if len(ratios) > 1 else even
    return (even * odd) ** 0.5 - 1, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--rounds", type=int, default=10)
    arguments = parser.parse_args()
    sim = os.path.join(arguments.build, "tools", "sim", "tarvex-sim")
    binary = os.path.join(arguments.build, "tools", "gateway", "tarvex-gateway")

    cpus = quietest_cpus(6)
    if len(cpus) < 6:
        print(f"only {len(cpus)} CPUs: the devices, the gateways and the clients share them")
        cpus = (cpus * 6)[:6]
    points = [(f"p{n}", "word", COMMAND) for n in range(POINTS)]
    loaded, control, scraped = [], [], []
    with contextlib.ExitStack() as running:
        gateways = []
        for n in range(2):
            path = running.enter_context(
                running_sim(sim, cpus[n], ["--line-speed", str(LINE_BITS)]))
            directory = running.enter_context(tempfile.TemporaryDirectory())
            config = "[output]\njson_lines = false\n" + bus_config("bus1", path, points)
            gateway = Gateway(binary, config, directory, cpus={cpus[2 + n]})
            running.callback(gateway.stop)
            gateways.append(gateway)
        urls = [f"http://127.0.0.1:{gateway.port}/status.json" for gateway in gateways]
        time.sleep(1.0)  # the buses open and polling
        with urllib.request.urlopen(urls[0], timeout=5) as answer:
            size = len(answer.read())
        for n in range(arguments.rounds):
            loaded.append(rates(gateways, arguments.seconds, urls[n % 2], cpus[4:]))
            control.append(rates(gateways, arguments.seconds))
            # The same fetches of /metrics: what any page of this server costs.
            metrics_url = urls[n % 2].replace("/status.json", "/metrics")
            scraped.append(rates(gateways, arguments.seconds, metrics_url, cpus[4:]))

    loaded_change, loaded_ratios = change(loaded)
    control_change, control_ratios = change(control)
    print(f"paced line {LINE_BITS} bit/s, {POINTS} word points due every millisecond; two "
          f"gateways on a CPU each, side by side; {arguments.rounds} rounds of "
          f"{arguments.seconds:g} s, each with {CLIENTS} clients fetching /status.json "
          f"{RATE}/s from one gateway (the other in turn), then none")
    print("| window | readings/s, the gateway polled | readings/s, the other | "
          "/status.json fetches/s | change |")
    print("|---|---:|---:|---:|---:|")
    mean_loaded = statistics.median(r[0][n % 2] for n, r in enumerate(loaded))
    mean_other = statistics.median(r[0][1 - n % 2] for n, r in enumerate(loaded))
    print(f"| {CLIENTS} clients, {RATE}/s each | {mean_loaded:,.0f} | {mean_other:,.0f} | "
          f"{statistics.median(r[1] for r in loaded):,.0f} | {loaded_change * 100:+.2f}% |")
    print(f"| no client (the method's own spread) | {statistics.median(r[0][0] for r in control):,.0f}"
          f" | {statistics.median(r[0][1] for r in control):,.0f} | 0 | "
          f"{control_change * 100:+.2f}% |")
    # The polled gateway's server thread, per fetch; /metrics is fetched
    # by the bench too, a few times a window.
    per_fetch = statistics.median(r[2][n % 2] / (r[1] * r[3]) for n, r in enumerate(loaded))
    per_scrape = statistics.median(r[2][n % 2] / (r[1] * r[3]) for n, r in enumerate(scraped))
    print(f"CPU of the server thread per fetch of /status.json: {per_fetch * 1e6:.0f} µs, "
          f"{per_fetch * CLIENTS * RATE * 100:.1f}% of one CPU at {CLIENTS * RATE} fetches/s; "
          f"per fetch of /metrics alike: {per_scrape * 1e6:.0f} µs")
    print(f"the document: {size:,} bytes; the rounds' ratios with clients "
          f"{min(loaded_ratios):.3f} to {max(loaded_ratios):.3f}, without "
          f"{min(control_ratios):.3f} to {max(control_ratios):.3f}")
    print(f"{'met   ' if abs(loaded_change) < GOAL else 'MISSED'} readings/s change < {GOAL:.0%} "
          f"with {CLIENTS} clients polling {RATE}/s")


if __name__ == "__main__":
    main()
