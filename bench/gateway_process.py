"""tarvex-gateway and the virtual devices it polls, for the gateway's
benchmark and soak: start them, read /metrics and the process's CPU time,
memory and descriptors, stop them."""

import os
import re
import signal
import subprocess
import time
import urllib.request


class Device:
    """tarvex-sim with `flags`, on the given CPU when one is named."""

    def __init__(self, sim_binary, flags=(), cpu=None):
        self.process = subprocess.Popen([sim_binary, *flags], stdout=subprocess.PIPE, text=True)
        if cpu is not None:
            os.sched_setaffinity(self.process.pid, {cpu})
        self.path = self.process.stdout.readline().strip()
        if not self.path:
            raise RuntimeError(f"{sim_binary} printed no terminal path")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        self.process.stdout.close()


def bus_config(name, path, points, kind="word", command=0x10, interval_ms=1, extra=""):
    text = f'[[bus]]\nname = "{name}"\nport = "{path}"\nspeed = 921\n{extra}\n'
    text += '[[bus.device]]\nname = "d5"\naddress = 5\n'
    for n in range(points):
        text += (f'[[bus.device.point]]\nname = "p{n}"\nkind = "{kind}"\n'
                 f'command = {command}\ninterval_ms = {interval_ms}\n')
    return text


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
            self.process = subprocess.Popen([gateway_binary, "--config", self.config],
                                            stdout=out, stderr=err)
        if cpus:
            os.sched_setaffinity(self.process.pid, cpus)
        deadline = time.monotonic() + 10
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"the gateway did not start: {self.stderr()}")
            found = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/", self.stderr())
            self.port = int(found.group(1)) if found else None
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
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        # utime and stime, fields 14 and 15 of the whole line.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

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
