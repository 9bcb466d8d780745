"""Instructions of one exchange in the client process, counted by callgrind:
runs of K and 2K exchanges, so that start-up cancels out of the difference."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def _total_instructions(name, path, count, env):
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={out}",
             sys.executable, os.path.join(HERE, "exchange_loop.py"), name, path, str(count)],
            env=env, check=True,
        )
        with open(out) as profile:
            found = re.search(r"^summary:\s+(\d+)", profile.read(), re.MULTILINE)
    if not found:
        raise RuntimeError("callgrind wrote no summary")
    return int(found.group(1))


def instructions_per_exchange(name, path, count, module_dir):
    # A fixed hash seed keeps the interpreter's start-up the same in both runs.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join((module_dir, HERE)),
               PYTHONHASHSEED="0", PYTHONDONTWRITEBYTECODE="1")
    once = _total_instructions(name, path, count, env)
    twice = _total_instructions(name, path, 2 * count, env)
    return (twice - once) / count
