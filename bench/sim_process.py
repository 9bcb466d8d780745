"""Runs tarvex-sim for the length of a with-block: in its default (fastest)
mode, or with the flags given, such as a line speed."""

import contextlib
import os
import signal
import subprocess


@contextlib.contextmanager
def running_sim(sim_binary, cpu=None, flags=()):
    """Yields the path of the simulator's pseudo-terminal; the simulator runs
    on the given CPU alone, or wherever the scheduler puts it."""
    sim = subprocess.Popen([sim_binary, *flags], stdout=subprocess.PIPE, text=True)
    try:
        if cpu is not None:
            os.sched_setaffinity(sim.pid, {cpu})
        path = sim.stdout.readline().strip()
        if not path:
            raise RuntimeError(f"{sim_binary} printed no terminal path")
        yield path
    finally:
        os.kill(sim.pid, signal.SIGTERM)
        sim.wait(timeout=10)
        sim.stdout.close()
