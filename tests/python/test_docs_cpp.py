"""The C++ snippets of docs/cpp.md compile and run as printed. Each `cpp`
block becomes the body of a `main(argc, argv)`: its own `#include` lines
go above it, after `<tarvex/exchange.hpp>`, which the page says brings in
the whole interface; `"/dev/ttyUSB0"` becomes the virtual device's path
(`argv[1]`); and a block that uses `bus` without opening it gets the bus
the block above it opened, `openRS485(argv[1], 115)`. A block passes when
its program ends with status 0, or, one that loops until stopped, once it
has printed a line. `<!-- run against: tarvex-sim FLAGS -->` above a block
runs it against a virtual device with FLAGS, as for the console examples."""

import os
import re
import select
import shlex
import subprocess
import time

import pytest

from cli_helpers import RUN_LIMIT_S, machine_program_env
from docs_pages import ROOT, code_blocks
from tarvex_sim.launcher import Simulator, stop_process

PAGE = ROOT / "docs" / "cpp.md"
RUN_AGAINST = "run against: tarvex-sim"
SHOWN_PORT = '"/dev/ttyUSB0"'
OPENS_BUS = re.compile(r"\bbus\s*=\s*openRS485\(")
FIRST_LINE_S = 10


def snippets():
    blocks = code_blocks(PAGE.read_text(encoding="utf-8"), "cpp")
    return [pytest.param(lines, marker, id=f"cpp{number}")
            for number, (_, lines, marker) in enumerate(blocks, 1)]


def program(lines):
    """The block as a whole program."""
    includes = [line for line in lines if line.startswith("#include")]
    body = "\n".join(line for line in lines if not line.startswith("#include"))
    body = body.replace(SHOWN_PORT, "argv[1]")
    if re.search(r"\bbus\b", body) and not OPENS_BUS.search(body):
        body = "std::unique_ptr<BaseRS485> bus = openRS485(argv[1], 115);\n" + body
    return "\n".join(["#include <tarvex/exchange.hpp>", *includes,
                      "int main(int argc, char** argv) {", "(void)argc;", body, "}", ""])


@pytest.fixture(scope="module")
def headers(tmp_path_factory):
    """A directory in which <tarvex/...> names the library's headers, as
    an install lays them out."""
    directory = tmp_path_factory.mktemp("include")
    (directory / "tarvex").symlink_to(ROOT / "lib")
    return directory


def run_until_done_or_first_line(command):
    """Runs `command`; its exit status, None when it still ran after
    printing its first line, or "hung" when it printed none in time (it was
    stopped then), and what it printed."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + FIRST_LINE_S
    printed = b""
    while b"\n" not in printed and time.monotonic() < deadline:
        readable = select.select([process.stdout], [], [], deadline - time.monotonic())[0]
        if not readable:
            break
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            break
        printed += chunk
    if process.poll() is None and (b"\n" in printed or time.monotonic() >= deadline):
        stop_process(process)
        rest, errors = process.communicate()
        shown = (printed + rest + errors).decode(errors="replace")
        # Still running with nothing printed: it hangs.
        return (None if b"\n" in printed else "hung"), shown
    rest, errors = process.communicate(timeout=RUN_LIMIT_S)
    return process.returncode, (printed + rest + errors).decode(errors="replace")


@pytest.mark.parametrize("lines, marker", snippets())
def test_snippet_compiles_and_runs(tmp_path, headers, lines, marker):
    assert marker is None or marker.startswith(RUN_AGAINST), f"unknown marker: {marker}"
    flags = shlex.split(marker[len(RUN_AGAINST):]) if marker else []
    source = tmp_path / "snippet.cpp"
    source.write_text(program(lines), encoding="utf-8")
    built = tmp_path / "snippet"
    compiled = subprocess.run(
        ["c++", "-std=c++17", "-Wall", "-Werror", "-Wno-unused-variable", "-Wno-unused-but-set-variable",
         "-Wno-unused-parameter",
         *shlex.split(os.environ.get("TARVEX_SANITIZE", "")),
         "-I", str(headers), str(source), os.environ["TARVEX_STATIC_LIB"], "-o", str(built)],
        capture_output=True, text=True, timeout=RUN_LIMIT_S, check=False,
        env=machine_program_env())
    assert compiled.returncode == 0, compiled.stderr
    simulator = Simulator.start(tmp_path, flags=flags)
    try:
        status, printed = run_until_done_or_first_line([str(built), simulator.path])
    finally:
        simulator.stop()
    assert status in (0, None), printed
