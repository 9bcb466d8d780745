"""The newcomer's demo against the example devices: it must run to its end
and show each kind of outcome it promises."""

import json
import os
import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_demo_shows_values_results_and_signals(sim):
    device = sim(json.loads((EXAMPLES / "devices.json").read_text(encoding="utf-8")))
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "demo.py"), device.path],
        capture_output=True, text=True, timeout=60, env=os.environ,
    )
    assert result.returncode == 0, result.stderr
    for shown in [
        "2345 = 23.45 degC",
        "-1250",
        "b'TH-5'",
        "b'hello'",
        "DONE",
        "BUSY",
        "ErrSignal DSC",
        "ErrSignal EER",
        "ErrSignal ACN",
        "126-byte limit",
    ]:
        assert shown in result.stdout
