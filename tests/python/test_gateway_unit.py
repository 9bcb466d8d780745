"""tarvex-gateway --print-unit: a unit that runs this very program on the
configuration given, whatever the paths hold, checked by systemd-analyze
where it runs; the protection relaxed for a home directory, and paths the
service could not see or reach refused with the fix."""

import os
import shutil
import subprocess
import uuid

import pytest

# A folder of the machine's, outside /tmp (which the service does not see)
# and outside the homes, with a name that needs quoting and escaping.
ODD_FOLDER = f"/dev/shm/tarvex unit %n $x {uuid.uuid4().hex[:8]}"


@pytest.fixture(scope="module")
def program():
    """A copy of the gateway under an odd path, and that path."""
    os.makedirs(ODD_FOLDER)
    path = os.path.join(ODD_FOLDER, "tarvex-gateway")
    shutil.copy(os.environ["TARVEX_GATEWAY"], path)
    yield path
    shutil.rmtree(ODD_FOLDER)


def print_unit(program, *args, cwd=None):
    return subprocess.run([program, "--print-unit", *args], capture_output=True, text=True,
                          timeout=20, cwd=cwd)


def exec_lines(unit):
    return [line for line in unit.splitlines() if line.startswith("ExecStart")]


def verified(unit, tmp_path):
    """systemd-analyze verify's complaints about the unit; None where it
    does not run."""
    if not shutil.which("systemd-analyze"):
        return None
    path = tmp_path / "tarvex-gateway.service"
    path.write_text(unit, encoding="utf-8")
    result = subprocess.run(["systemd-analyze", "verify", str(path)], capture_output=True,
                            text=True, timeout=60)
    complaints = [line for line in (result.stdout + result.stderr).splitlines()
                  if "tarvex-gateway.service" in line]
    return complaints if result.returncode == 0 else complaints or [result.stderr]


# The configuration's path, and the word systemd must be given for it.
CONFIG_WORDS = [
    ("/etc/tarvex/gateway.toml", "/etc/tarvex/gateway.toml"),
    ("/srv/my dir/gw.toml", '"/srv/my dir/gw.toml"'),
    ("/srv/gw %h $b.toml", '"/srv/gw %%h $$b.toml"'),
    ('/srv/quote"back\\slash.toml', '"/srv/quote\\"back\\\\slash.toml"'),
    ("/srv/semi;colon 'single'.toml", "\"/srv/semi;colon 'single'.toml\""),
    ("/srv/ünï ${HOME}.toml", '"/srv/ünï $${HOME}.toml"'),
]


@pytest.mark.parametrize("config, word", CONFIG_WORDS,
                         ids=["plain", "space", "specifier and variable", "quote and backslash",
                              "semicolon and single quotes", "unicode and braces"])
def test_the_unit_names_program_and_file_as_one_word_each(program, tmp_path, config, word):
    result = print_unit(program, "--config", config)
    assert result.returncode == 0, result.stderr
    program_word = '"' + program.replace("%", "%%") + '"'
    assert exec_lines(result.stdout) == [
        f"ExecStartPre={program_word} --config {word} --check",
        f"ExecStart={program_word} --config {word}",
    ]
    assert "ProtectHome=yes" in result.stdout.splitlines()
    assert verified(result.stdout, tmp_path) in (None, [])


def test_the_default_configuration_is_the_debian_one(program, tmp_path):
    result = print_unit(program)
    assert result.returncode == 0, result.stderr
    assert exec_lines(result.stdout)[1].endswith(" --config /etc/tarvex/gateway.toml")
    assert "Type=notify" in result.stdout and "RestartPreventExitStatus=2" in result.stdout


def test_a_relative_configuration_is_made_absolute(program):
    # From /, not from the tests' directory: a clone in /tmp would put the
    # file where the service cannot see it, which is refused.
    result = print_unit(program, "--config", "site/gateway.toml", cwd="/")
    assert result.returncode == 0, result.stderr
    assert exec_lines(result.stdout)[1].endswith(" --config /site/gateway.toml")


@pytest.mark.parametrize("config", ["/home/someone/venvs/tarvex/gateway.toml", "/run/user/4242/gw.toml"])
def test_a_file_in_a_home_relaxes_only_protect_home(program, tmp_path, config):
    result = print_unit(program, "--config", config)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert "ProtectHome=read-only" in lines and "ProtectHome=yes" not in lines
    assert f"# {config} is in a home directory, which ProtectHome=yes would hide: the" in lines
    assert "PrivateTmp=yes" in lines and "ProtectSystem=strict" in lines
    assert verified(result.stdout, tmp_path) in (None, [])


def test_a_configuration_the_service_cannot_reach_is_refused(program):
    closed = os.path.join(ODD_FOLDER, "closed")
    os.makedirs(closed, mode=0o700, exist_ok=True)
    os.chmod(closed, 0o700)
    result = print_unit(program, "--config", os.path.join(closed, "gw.toml"))
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr == (
        "tarvex-gateway: no unit printed: the service runs as a user of its own, which cannot "
        f"reach the configuration {closed}/gw.toml: {closed} has mode 0700 (chmod o+x {closed},"
        " or install it elsewhere)\n")


@pytest.mark.parametrize("config, why", [
    ("/tmp/gw.toml", "the configuration /tmp/gw.toml is in /tmp, which the service does not "
     "see: DynamicUser gives it a /tmp of its own, and that cannot be turned off; put it "
     "elsewhere (the program in /opt or /usr/local, the configuration in /etc/tarvex)"),
    ("/var/tmp/a/gw.toml", "the configuration /var/tmp/a/gw.toml is in /var/tmp, which"),
    ("/srv/new\nline.toml", "the configuration path /srv/new\\u000aline.toml holds a control "
     "character: rename it"),
], ids=["tmp", "var tmp", "newline"])
def test_a_configuration_the_service_cannot_see_is_refused(program, config, why):
    result = print_unit(program, "--config", config)
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith("tarvex-gateway: no unit printed: " + why)
