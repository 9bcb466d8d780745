"""Tests that fail their first run only, for the test tree's check of the
rerun itself: only the one marked timing may pass on its second run.
TARVEX_FIRST_RUN_MARK names a directory where each leaves a mark on its
first run."""

import os
import pathlib

import pytest


def first_run(name):
    mark = pathlib.Path(os.environ["TARVEX_FIRST_RUN_MARK"]) / name
    if mark.exists():
        return False
    mark.write_text("run\n")
    return True


@pytest.mark.timing
def test_timing_passes_when_run_again():
    assert not first_run("python-timing")


def test_other_fails_the_run():
    assert not first_run("python-other")
