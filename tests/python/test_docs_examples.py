"""The examples of README.md and docs/ work as printed. A `console` block is
a shell session of `$ tarvex ...` (or `$ tarvex-gateway ...`) lines, each
followed by what it prints (standard output and error, as a terminal shows
them), run in the top of the source tree; a `pycon` block is an
interactive Python session, run as a doctest. Both run against the
built-in virtual device, whose path replaces /dev/pts/3 in the example.

A comment on the line above the block changes that:
`<!-- run against: tarvex-sim FLAGS -->` runs it against a virtual device
started with FLAGS (a path among them is one of the source tree), and `<!-- not run: WHY -->` leaves it out (real
hardware, say), which the text around it must say too."""

import doctest
import gc
import os
import shlex
import subprocess

import pytest

from cli_helpers import RUN_LIMIT_S
from docs_pages import ROOT, code_blocks, pages
from tarvex_sim.launcher import Simulator

SHOWN_PATH = "/dev/pts/3"
# The programs a console example may run, by the variable that names the
# built one.
PROGRAMS = {"tarvex": "TARVEX_CLI", "tarvex-gateway": "TARVEX_GATEWAY"}
RUN_AGAINST = "run against: tarvex-sim"


def examples():
    found = []
    for page in pages():
        blocks = code_blocks(page.read_text(encoding="utf-8"), "console", "pycon")
        for number, (info, lines, marker) in enumerate(blocks, 1):
            name = f"{page.relative_to(ROOT)}:{info}{number}"
            found.append(pytest.param(info, lines, marker, id=name))
    return found


def sessions(lines):
    """The (command, shown output) pairs of a console block."""
    pairs = []
    for line in lines:
        if line.startswith("$ "):
            pairs.append((line[2:], []))
        else:
            assert pairs, f"output before the first command: {line!r}"
            pairs[-1][1].append(line)
    return [(command, "\n".join(shown)) for command, shown in pairs]


@pytest.fixture(scope="module")
def devices(tmp_path_factory):
    """Virtual devices by their flags, each started when an example first
    needs it and stopped after the last."""
    started = {}

    def device(flags):
        if flags not in started:
            directory = tmp_path_factory.mktemp("docs-device")
            words = [str(ROOT / word) if (ROOT / word).is_file() else word
                     for word in shlex.split(flags)]
            started[flags] = Simulator.start(directory, flags=words)
        return started[flags].path

    yield device
    for simulator in started.values():
        simulator.stop()


def run_console(lines, path):
    for command, shown in sessions(lines):
        words = shlex.split(command)
        assert words[0] in PROGRAMS, f"only {', '.join(PROGRAMS)} run here: {command}"
        printed = subprocess.run(
            [os.environ[PROGRAMS[words[0]]], *words[1:]],
            cwd=ROOT,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            env={**os.environ, "TARVEX_PORT": path},
            timeout=RUN_LIMIT_S,
            check=False,
        ).stdout
        assert printed.rstrip("\n") == shown.replace(SHOWN_PATH, path), command


def run_pycon(lines, path, name):
    text = "\n".join(lines).replace(SHOWN_PATH, path) + "\n"
    test = doctest.DocTestParser().get_doctest(text, {}, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = []
    runner.run(test, out=report.append)
    # The session's objects hold the port until they are gone.
    test.globs.clear()
    gc.collect()
    assert runner.failures == 0, "".join(report)


@pytest.mark.parametrize("info, lines, marker", examples())
def test_example_prints_what_the_page_shows(request, devices, info, lines, marker):
    if marker and marker.startswith("not run:"):
        pytest.skip(marker)
    flags = marker[len(RUN_AGAINST):].strip() if marker and marker.startswith(RUN_AGAINST) else ""
    assert marker is None or marker.startswith(RUN_AGAINST), f"unknown marker: {marker}"
    path = devices(flags)
    if info == "console":
        run_console(lines, path)
    else:
        run_pycon(lines, path, request.node.name)
