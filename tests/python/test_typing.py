"""The type stubs: a typed program passes mypy --strict, wrong uses are
reported, and the stubs name exactly what the module has."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import tarvex

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "module" / "tarvex.pyi"

WRONG_USES = """\
import tarvex
bus = tarvex.RS485("/dev/ttyUSB0", 115)
bus.askByte("5", 1)
bus.askRaw("0510")
bus.sendData(5, [1, 2, 3])
count: str = bus.askWord(5, 0x10)
data: int = bus.askData(5, 0x13)
bus.sendByteCommand(5, 0x20)
bus.askLong(address=5, cmd=0x12)
bus.close()
"""


def mypy(tmp_path, *files):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
         *map(str, files)],
        capture_output=True,
        text=True,
        env={**os.environ, "MYPYPATH": str(ROOT / "module")},
        check=False,
    )


def test_typed_example_passes_mypy_strict(tmp_path):
    checked = mypy(tmp_path, ROOT / "examples" / "typed_example.py")
    assert checked.returncode == 0, checked.stdout


def test_mypy_reports_every_wrong_use(tmp_path):
    wrong = tmp_path / "wrong.py"
    wrong.write_text(WRONG_USES)
    checked = mypy(tmp_path, wrong)
    flagged = {int(line.split(":")[1]) for line in checked.stdout.splitlines()
               if line.startswith(str(wrong)) and ": error:" in line}
    assert flagged == set(range(3, len(WRONG_USES.splitlines()) + 1)), checked.stdout


def stub_tree():
    return ast.parse(STUB.read_text())


def stub_class(name):
    return next(node for node in stub_tree().body
                if isinstance(node, ast.ClassDef) and node.name == name)


def public(names):
    return {name for name in names if not name.startswith("_")}


def test_stub_module_names_match_the_module():
    stubbed = {node.name for node in stub_tree().body if isinstance(node, ast.ClassDef)}
    assert public(stubbed) == public(dir(tarvex))


def test_stub_class_members_match_the_module():
    body = stub_class("RS485").body
    stubbed = {node.name for node in body if isinstance(node, ast.FunctionDef)}
    stubbed |= {node.target.id for node in body if isinstance(node, ast.AnnAssign)}
    assert public(stubbed) == public(dir(tarvex.RS485))


def test_stub_parameter_names_match_the_module():
    for node in stub_class("RS485").body:
        if isinstance(node, ast.FunctionDef):
            stubbed = [argument.arg for argument in node.args.args]
            # pybind11 puts the signature, with its parameter names, first in the doc.
            signature = getattr(tarvex.RS485, node.name).__doc__.splitlines()[0]
            names = [part.split(":")[0].strip()
                     for part in signature[signature.index("(") + 1:signature.index(")")].split(",")]
            assert stubbed == names, node.name


def test_stub_exceptions_derive_from_runtime_error():
    for name in ["ErrFatal", "ErrDriver", "ErrSignal"]:
        bases = [base.id for base in stub_class(name).bases]
        assert bases == ["RuntimeError"]
        assert inspect.getmro(getattr(tarvex, name))[1] is RuntimeError


def test_typed_example_runs_against_the_virtual_device(device):
    ran = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "typed_example.py"), device.path],
        capture_output=True, text=True, check=False, timeout=60,
    )
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.splitlines() == [
        "{'byte': 42, 'word': 17459, 'long': -2, 'data': b'Hello', 'raw': b'Hello'}",
        "started",
    ]
