"""The manual pages the Debian packages install, written from the programs'
help by debian/write-man-pages: a page per program and per subcommand of
tarvex, examples set line by line, and roff that groff reads without a
warning."""

import os
import re
import subprocess
import sys

import pytest

from cli_helpers import machine_program_env
from docs_pages import ROOT

SUBCOMMAND_PAGES = ["tarvex-ask", "tarvex-raw", "tarvex-send", "tarvex-scan", "tarvex-stream",
                    "tarvex-capture", "tarvex-doctor", "tarvex-rs485", "tarvex-rs485-set",
                    "tarvex-rs485-off"]


@pytest.fixture(scope="module")
def pages(tmp_path_factory):
    """The pages written from this build's programs, by name."""
    out = tmp_path_factory.mktemp("man")
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.environ["TARVEX_CLI"])))
    subprocess.run([sys.executable, str(ROOT / "debian" / "write-man-pages"), "0.0", build, str(out)],
                   check=True, capture_output=True)
    return {path.stem: path.read_text(encoding="utf-8") for path in out.glob("*.1")}


def test_a_page_per_program_and_per_subcommand(pages):
    assert sorted(pages) == sorted(["tarvex", "tarvex-sim", "tarvex-gateway", *SUBCOMMAND_PAGES])
    assert all(f".BR {name.replace('-', chr(92) + '-')} (1)" in pages["tarvex"]
               for name in SUBCOMMAND_PAGES)


@pytest.mark.parametrize("name", ["tarvex", "tarvex-sim", "tarvex-gateway", "tarvex-doctor"])
def test_examples_are_set_line_by_line(pages, name):
    page = pages[name]
    examples = page[page.index(".SH EXAMPLES"):]
    assert examples.split("\n")[1:4] == [".PP", ".RS 4", ".nf"]


# groff without the sanitizer runtime a sanitizer build's test run preloads
# into every process: troff was not built for it and aborts.
GROFF_ENV = machine_program_env()


def rendered(text):
    """The page as man shows it, in plain characters."""
    return subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=100n"], input=text,
                          capture_output=True, text=True, check=True, env=GROFF_ENV).stdout


@pytest.mark.parametrize("name, example", [
    ("tarvex", "tarvex stream --count 10 # against tarvex-sim --stream"),
    ("tarvex-send", "tarvex send 5 0x21 --byte 0xab # sendByteCommand"),
    ("tarvex-send", 'tarvex send 5 --data "" # sendData of no bytes: 05 00'),
    ("tarvex-stream", "tarvex stream --count 10"),
    ("tarvex-rs485", "tarvex rs485 set --rx-during-tx off --delay-after 1"),
    ("tarvex-rs485-off", "tarvex rs485 off"),
])
def test_each_example_is_a_line_of_its_own(pages, name, example):
    lines = [" ".join(line.split()) for line in rendered(pages[name]).splitlines()]
    assert example in lines


@pytest.mark.parametrize("name, summary", [
    ("tarvex-send", "send a command, a command with an argument, or data"),
    ("tarvex-capture", "listen to the bus and print its exchanges, sending nothing"),
])
def test_a_subcommands_name_line_is_its_whole_summary(pages, name, summary):
    shown = re.sub(r"\s+", " ", rendered(pages[name]))
    assert f"{name} - {summary} SYNOPSIS" in shown


@pytest.mark.parametrize("name, option", [
    ("tarvex-doctor", r"\-\-exchanges"),
    ("tarvex-scan", r"\-\-from"),
    ("tarvex-rs485-set", r"\-\-rts\-on\-send"),
])
def test_a_subcommands_page_has_its_options(pages, name, option):
    assert f'.TH {name.upper()} "1"' in pages[name]
    assert option in pages[name]


def test_groff_reads_every_page_without_a_warning(pages):
    for name, text in pages.items():
        checked = subprocess.run(["groff", "-man", "-ww", "-z"], input=text, capture_output=True,
                                 text=True, check=False, env=GROFF_ENV)
        assert checked.returncode == 0 and checked.stderr == "", f"{name}: {checked.stderr}"
