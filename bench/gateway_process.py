"""tarvex-gateway for the gateway's benchmark and soak: the configuration
text of a bus, and the gateway itself: start it, read /metrics and the
process's CPU time, memory and descriptors, stop it."""

import os
import re
import signal
import subprocess
import time
import urllib.request


def bus_config(name, path, points, settings=""):
    """A bus at 921.6 kbit/s with `settings` (more lines of its own) and one
    device, address 5, whose `points`, (name, kind, command) each, are due
    every millisecond."""
    text = f'[[bus]]\nname = "{name}"\nport = "{path}"\nspeed = 921\n{settings}'
    text += '[[bus.device]]\nname = "d5"\naddress = 5\n'
    for point, kind, command in points:
        text += (f'[[bus.device.point]]\nname = "{point}"\nkind = "{kind}"\n'
                 f'command = {command}\ninterval_ms = 1\n')
    return text


def cpu_seconds(pid):
    """CPU seconds of a running process's live threads, from the
    scheduler's count in nanoseconds (/proc/PID/task/*/schedstat): the
    clock ticks of /proc/PID/stat would resolve a 2 s round only to a few
    per cent."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9


class Gateway:
    """tarvex-gateway with a configuration text; standard output goes to
    `stdout` (a path) or nowhere."""

    def __init__(self, gateway_binary, config_text, directory, stdout=None, cpus=None):
        self.config = os.path.join(directory, "gateway.toml")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write('[prometheus]\nlisten = "127.0.0.1:0"\n' + config_text)
        self.stderr_path = os.path.join(directory, "gateway.stderr")
        with open(self.stderr_path, "wb") as err, \
                open(stdout or os.devnull, "wb") as out:
            # Set before the program runs, so every thread it starts has it.
            self.process = subprocess.Popen(
                [gateway_binary, "--config", self.config], stdout=out, stderr=err,
                preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
        try:
            self.port = self._metrics_port()
        except BaseException:
            # Nobody holds a gateway that did not start, so nobody would stop it.
            self.process.kill()
            self.process.wait()
            raise

    def _metrics_port(self):
        deadline = time.monotonic() + 10
        while True:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"the gateway did not start: {self.stderr()}")
            found = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/", self.stderr())
            if found:
                return int(found.group(1))
            time.sleep(0.02)

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as text:
            return text.read()

    def metrics(self):
        """Sample name with its labels -> value, as the text gives them."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/metrics", timeout=5) as page:
            text = page.read().decode()
        samples = {}
        for line in text.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                samples[name] = float(value)
        return samples

    def exchanges(self):
        return sum(value for name, value in self.metrics().items()
                   if name.startswith("tarvex_exchanges_total"))

    def cpu_seconds(self):
        return cpu_seconds(self.process.pid)

    def resident_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def descriptors(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=20)
        if status != 0:
            raise RuntimeError(f"the gateway ended with {status}: {self.stderr()}")
