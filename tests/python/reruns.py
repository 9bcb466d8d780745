"""A failed test runs again, up to RERUNS more times, each after a longer
pause, and passes only if a run passes. The devices of these tests are
processes on the far side of a pseudo-terminal, on machines that are often
virtual: a vCPU the host takes away for more than the 10 ms reply window
makes a device look slow, and a test of something else fails. Such stalls
come in spells, which the pause lets pass. A fault of the code fails every
run. Tests that passed only when run again are listed at the end, so a
flaky one is seen rather than hidden. TARVEX_TEST_RERUNS sets how many more
runs (0: none), as it does for the C++ tests."""

import os
import time

import pytest
from _pytest.runner import runtestprotocol

RERUNS = int(os.environ.get("TARVEX_TEST_RERUNS") or 2)


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item, nextitem):
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    for attempt in range(RERUNS + 1):
        # Function-scoped fixtures are torn down after each run and set up
        # anew for the next, so every run starts with fresh devices.
        reports = runtestprotocol(item, nextitem=nextitem, log=False)
        again = attempt < RERUNS and any(report.failed for report in reports)
        for report in reports:
            if again and report.failed:
                report.outcome = "rerun"
            item.ihook.pytest_runtest_logreport(report=report)
        if not again:
            break
        time.sleep(attempt + 1)
        item._initrequest()
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


def pytest_report_teststatus(report):
    if report.outcome == "rerun":
        return "rerun", "R", ("RERUN", {"yellow": True})
    return None


def pytest_terminal_summary(terminalreporter):
    reruns = terminalreporter.stats.get("rerun", [])
    if reruns:
        names = sorted({report.nodeid for report in reruns})
        terminalreporter.write_sep("=", f"{len(names)} tests failed and ran again")
        for name in names:
            terminalreporter.write_line(f"RERUN {name}")
