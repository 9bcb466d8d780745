"""Exchanges per second on a paced line. tarvex-sim --line-speed makes each
round trip take the wire time of its request and reply, 10 bits a byte, so
the clients meet the limit a real line sets: tarvex from Python and the floor
of a Python program side by side (and the C floor for reference), in
interleaved rounds on the same line, beside that limit. A pseudo-terminal
adds its own wake-ups on top of the wire time, which the floor shows."""

import statistics

from clients import (
    REPLY_FRAME,
    REQUEST_FRAME,
    InProcessClient,
    PythonFloorLine,
    TarvexLine,
    floor_program,
)
from roundtrip import run_rounds
from sim_process import running_sim

PACED_SPEEDS = (921600, 115200)
BITS_PER_BYTE = 10


def wire_limit(speed):
    """Exchanges per second the wire allows: request and reply bytes at
    10 bits each (the device is run without a turnaround)."""
    return speed / ((len(REQUEST_FRAME) + len(REPLY_FRAME)) * BITS_PER_BYTE)


def _rate(block):
    """Exchanges per second while exchanging: answered exchanges over their time."""
    return len(block) / sum(block) * 1e9 if block else 0.0


def measure_paced(build, sim_binary, device_cpu, speed, rounds, block):
    """Per client its exchanges per second (median over the rounds) and the
    exchanges lost; tarvex's rate over the Python floor's, paired by round."""
    with running_sim(sim_binary, device_cpu, ["--line-speed", str(speed)]) as path:
        with floor_program(build, path) as floor:
            clients = [InProcessClient(TarvexLine, path, build),
                       InProcessClient(PythonFloorLine, path, build), floor]
            blocks, lost = run_rounds(clients, rounds, block)
    rates = {name: [_rate(b) for b in client_blocks] for name, client_blocks in blocks.items()}
    paired = [mine / theirs for mine, theirs in zip(rates["tarvex"], rates["python floor"])
              if theirs > 0]
    return {
        "speed": speed,
        "limit": wire_limit(speed),
        "rates": {name: statistics.median(values) for name, values in rates.items()},
        "lost": lost,
        "tarvex_to_python_floor": statistics.median(paired),
    }


def paced_table(results):
    lines = ["| line speed (bit/s) | wire-time limit | tarvex | floor of Python | C floor "
             "| tarvex / floor of Python |",
             "|---:|---:|---:|---:|---:|---:|"]
    for run in results:
        rates = run["rates"]
        lines.append(f"| {run['speed']} | {run['limit']:.0f}/s | {rates['tarvex']:.0f}/s "
                     f"| {rates['python floor']:.0f}/s | {rates['floor']:.0f}/s "
                     f"| {run['tarvex_to_python_floor']:.3f} |")
    return ("askWord on a line paced by tarvex-sim --line-speed: exchanges per second "
            f"(request {len(REQUEST_FRAME)} + reply {len(REPLY_FRAME)} bytes, "
            f"{BITS_PER_BYTE} bits per byte, no turnaround).\n\n" + "\n".join(lines))
