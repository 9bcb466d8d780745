"""scripts/check-includes, which the test tree's check runs over this
tree, finds each break of the layering in a made-up tree: the library
including a program's header, pure code reaching a terminal's system
header through another header, and headers that include each other."""

import re
import subprocess

import pytest

from docs_pages import ROOT

CHECK = ROOT / "scripts" / "check-includes"
GONE = re.compile(r"^lib/(\w+)\.\* is named pure code in scripts/check-includes but is gone$")


def check(root):
    return subprocess.run([str(CHECK), str(root)], capture_output=True, text=True, check=False)


@pytest.fixture(scope="module")
def pure_stems(tmp_path_factory):
    """The stems the check takes for pure code, as it names them when an
    empty library lacks them all."""
    empty = tmp_path_factory.mktemp("empty")
    (empty / "lib").mkdir()
    checked = check(empty)
    stems = [GONE.match(line).group(1) for line in checked.stderr.splitlines()]
    assert checked.returncode == 1 and "frame" in stems and "reply" in stems
    return stems


@pytest.fixture
def tree(tmp_path, pure_stems):
    """Checks a tree with a blank header for each pure stem, and `files`."""
    def made(files):
        (tmp_path / "lib").mkdir(exist_ok=True)
        for stem in pure_stems:
            (tmp_path / "lib" / f"{stem}.hpp").write_text("#pragma once\n")
        for name, text in files.items():
            (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / name).write_text(text)
        return check(tmp_path)
    return made


def test_a_sound_tree_passes(tree):
    checked = tree({
        "lib/tty_device.hpp": "#include <termios.h>\n#include \"frame.hpp\"\n",
        "tools/cli/output.hpp": "#include \"tty_device.hpp\"\n#include <tarvex/reply.hpp>\n",
    })
    assert (checked.returncode, checked.stderr) == (0, "")


@pytest.mark.parametrize("files, fault", [
    ({"tools/cli/output.hpp": "#pragma once\n", "lib/hex_text.cpp": "#include \"output.hpp\"\n"},
     "lib/hex_text.cpp includes tools/cli/output.hpp, a layer above it"),
    ({"module/rs485.hpp": "\n", "tools/sim/trace.cpp": "#include \"rs485.hpp\"\n"},
     "tools/sim/trace.cpp includes module/rs485.hpp, a layer above it"),
    ({"lib/tty_device.hpp": "#include <termios.h>\n",
      "lib/open_options.hpp": "  #  include \"tty_device.hpp\"\n",
      "lib/reply_judge.hpp": "#include \"open_options.hpp\"\n"},
     "lib/reply_judge.hpp is pure code but reaches terminal code: lib/reply_judge.hpp -> "
     "lib/open_options.hpp -> lib/tty_device.hpp -> <termios.h>"),
    ({"lib/frame.cpp": "#include <sys/ioctl.h>\n"},
     "lib/frame.cpp is pure code but reaches terminal code: lib/frame.cpp -> <sys/ioctl.h>"),
    ({"tools/gateway/a.hpp": "#include \"b.hpp\"\n", "tools/gateway/b.hpp": "#include \"a.hpp\"\n"},
     "include cycle: tools/gateway/a.hpp -> tools/gateway/b.hpp -> tools/gateway/a.hpp"),
])
def test_a_break_of_the_layering_is_named(tree, files, fault):
    checked = tree(files)
    assert checked.returncode == 1
    assert fault in checked.stderr.splitlines()

