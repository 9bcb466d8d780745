"""Runs tarvex-sim, in its default (fastest) mode, for the length of a with-block."""

import contextlib
import os
import signal
import subprocess


@contextlib.contextmanager
def running_sim(sim_binary):
    """Yields the path of the simulator's pseudo-terminal."""
    sim = subprocess.Popen([sim_binary], stdout=subprocess.PIPE, text=True)
    try:
        path = sim.stdout.readline().strip()
        if not path:
            raise RuntimeError(f"{sim_binary} printed no terminal path")
        yield path
    finally:
        os.kill(sim.pid, signal.SIGTERM)
        sim.wait(timeout=10)
