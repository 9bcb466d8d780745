"""Choice of the CPUs the benchmark runs on: the two quietest the process may use."""

import os
import time


def _idle_ticks():
    """Idle time of each CPU so far, in clock ticks, from /proc/stat."""
    ticks = {}
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu":
                # Fields 4 and 5 are idle and iowait.
                ticks[int(name[3:])] = int(fields[3]) + int(fields[4])
    return ticks


def quietest_cpus(count, watch_s=0.5):
    """The `count` allowed CPUs that were idle longest while watched, or all
    allowed CPUs when there are no more than that."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) <= count:
        return allowed
    before = _idle_ticks()
    time.sleep(watch_s)
    after = _idle_ticks()
    idle = {cpu: after.get(cpu, 0) - before.get(cpu, 0) for cpu in allowed}
    return sorted(allowed, key=lambda cpu: idle[cpu], reverse=True)[:count]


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
