"""A failed test marked `timing` runs again, up to RERUNS more times, each
after a longer pause, and passes only if a run passes; a failure of any
other test stands. A timing test's outcome depends on how fast the machine
answers: its devices are processes on the far side of a pseudo-terminal, on
machines that are often virtual, and a vCPU the host takes away for more
than the 10 ms reply window makes a device look slow. Such stalls come in
spells, which the pause lets pass. Any other test fails on its first
failure, so an intermittent fault (a race) cannot pass on a second run.

Each test run again is listed at the end of the output, and, when
TARVEX_RERUN_LOG names a file, recorded there, one line each, so that the
test command can say which tests passed only when run again.
TARVEX_TEST_RERUNS sets how many more runs (0: none), as it does for the
C++ tests."""

import os
import time

import pytest
from _pytest.runner import runtestprotocol

RERUNS = int(os.environ.get("TARVEX_TEST_RERUNS") or 2)
LOG = os.environ.get("TARVEX_RERUN_LOG")
# The tests run again: their node ids and how their last run ended.
RUN_AGAIN = {}


def record(line):
    """Appends a line to the rerun log; one write to a file opened for
    appending, so files run side by side never mix their lines."""
    if LOG:
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(line + "\n")


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    reruns = RERUNS if item.get_closest_marker("timing") else 0
    for attempt in range(reruns + 1):
        # Function-scoped fixtures are torn down after each run and set up
        # anew for the next, so every run starts with fresh devices.
        reports = runtestprotocol(item, nextitem=nextitem, log=False)
        failed = any(report.failed for report in reports)
        again = attempt < reruns and failed
        for report in reports:
            if again and report.failed:
                report.outcome = "rerun"
            item.ihook.pytest_runtest_logreport(report=report)
        if not again:
            break
        time.sleep(attempt + 1)
        item._initrequest()
    if attempt > 0:
        outcome = f"failed in all {attempt + 1} runs" if failed else \
            f"passed in run {attempt + 1} of {reruns + 1}"
        RUN_AGAIN[item.nodeid] = outcome
        record(f"{item.nodeid} {outcome}")
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


def pytest_report_teststatus(report):
    if report.outcome == "rerun":
        return "rerun", "R", ("RERUN", {"yellow": True})
    return None


def pytest_terminal_summary(terminalreporter):
    if RUN_AGAIN:
        terminalreporter.write_sep("=", f"{len(RUN_AGAIN)} timing tests failed and ran again")
        for name, outcome in sorted(RUN_AGAIN.items()):
            terminalreporter.write_line(f"RERUN {name} {outcome}")
