"""tarvex-sim itself, seen from the slave side with plain reads and writes:
the frames it writes, its stream mode, its random faults, its flags and its
refusal of bad descriptions. The other tests and tools rely on all of it."""

import grp
import os
import signal
import stat
import subprocess
import time

import pytest

import tarvex
from conftest import READY_TIMEOUT_S, RawLine, read_ready_line, start_simulator
from tarvex_sim.launcher import stop_process

def one_device(commands=None, **keys):
    return {"devices": [{"address": 5, "commands": commands or {}, **keys}]}


@pytest.mark.parametrize(
    "reply, wire",
    [
        ({"data": "33 44"}, b"\x05\x10\x33\x44\xf1\xc0"),
        ({"data": "c0 db"}, b"\x05\x10\xdb\xdc\xdb\xdd\x0e\xc0"),
        ({"word": 0x4433}, b"\x05\x10\x33\x44\xf1\xc0"),
        ({"signal": "ACK"}, b"\x87\xc0"),
        ({"signal": 0xC0}, b"\xdb\xdc\xc0"),
        ({"signal": 0xDB}, b"\xdb\xdd\xc0"),
        ({"raw": "c0 87 c0"}, b"\xc0\x87\xc0"),
        ({"word": 0x4433, "leadingEnds": 2}, b"\xc0\xc0\x05\x10\x33\x44\xf1\xc0"),
        ({"word": 0x4433, "noise": "55"}, b"\x55\x05\x10\x33\x44\xf1\xc0"),
        ({"word": 0x4433, "badCheck": True}, b"\x05\x10\x33\x44\x0e\xc0"),
        ({"overlong": 3}, b"\x55\x55\x55"),
        # Values that change on a clock start with the first; a minute is
        # far longer than the test takes to ask.
        ({"word": [0x4433, 0x1111], "stepMs": 60000}, b"\x05\x10\x33\x44\xf1\xc0"),
        ({"long": [-1250, 0], "stepMs": 60000}, b"\x05\x10\x1e\xfb\xff\x74\xc0"),
        ({"data": ["", "33 44"], "stepMs": 60000}, b"\x05\x10\x31\xc0"),
        ({"word": [0x4433, 0x1111], "stepMs": 60000, "badCheck": True},
         b"\x05\x10\x33\x44\x0e\xc0"),
        ({"byte": [3]}, b"\x05\x10\x03\x9e\xc0"),
    ],
)
def test_reply_bytes_on_the_wire(raw_line, reply, wire):
    line, device = raw_line(one_device({"0x10": reply}))
    assert line.ask(b"\x05\x10\x31\xc0", len(wire)) == wire
    assert device.replies() == [wire]


@pytest.mark.timing
def test_a_changing_value_steps_on_the_simulators_clock_and_wraps(raw_line):
    step_s = 0.5
    before = time.monotonic()
    line, device = raw_line(one_device({"0x10": {"word": [0x4433, 0x1111], "stepMs": 500}}))
    after = time.monotonic()
    wire = []
    for step in range(3):
        # The middle of the step, however long the simulator took to start.
        due = (after + step * step_s + before + (step + 1) * step_s) / 2
        time.sleep(max(0.0, due - time.monotonic()))
        wire.append(line.ask(b"\x05\x10\x31\xc0", 6))
    assert wire == [b"\x05\x10\x33\x44\xf1\xc0", b"\x05\x10\x11\x11\xd9\xc0",
                    b"\x05\x10\x33\x44\xf1\xc0"]
    # The trace says which value each request got.
    assert [record["answer"] for record in device.trace()] == [
        {"word": 0x4433}, {"word": 0x1111}, {"word": 0x4433}]


def test_echo_answers_the_request_arguments(raw_line):
    line, _ = raw_line(one_device({"0x10": {"echo": True}}))
    assert line.ask(b"\x05\x10\x01\x02\xf7\xc0", 6) == b"\x05\x10\x01\x02\xf7\xc0"


# A request that the device answers, sent behind one that it should not:
# the first bytes back are then the probe's, or the silence was broken.
PROBE = b"\x05\x20\xa1\xc0"
PROBE_REPLY = b"\x87\xc0"


@pytest.mark.parametrize(
    "keys, wire",
    [
        ({}, b""),
        ({"badCrc": {"signal": "NAK"}}, b"\x96\xc0"),
    ],
)
def test_request_with_wrong_check_byte_gets_the_bad_crc_reply(raw_line, keys, wire):
    line, device = raw_line(one_device({"0x10": {"word": 1}, "0x20": {"signal": "ACK"}}, **keys))
    os.write(line.fd, b"\x05\x10\x32\xc0")
    assert line.ask(PROBE, len(wire) + 2) == wire + PROBE_REPLY
    record = device.trace()[0]
    assert (record["crcOk"], record["rule"]) == (False, "badCrc")


@pytest.mark.parametrize(
    "request_frame, rule",
    [
        (b"\x06\x10\x0e\xc0", "absent"),
        (b"\x05\x36\xc0", "short"),
    ],
)
def test_requests_nobody_answers_stay_silent(raw_line, request_frame, rule):
    line, device = raw_line(one_device(unknownCommand={"signal": "ACK"}))
    os.write(line.fd, request_frame)
    assert line.ask(PROBE, 2) == PROBE_REPLY
    assert [record["rule"] for record in device.trace()] == [rule, "unknownCommand"]


def test_unknown_command_gets_acn_by_default(raw_line):
    line, device = raw_line(one_device())
    assert line.ask(b"\x05\x10\x31\xc0", 2) == b"\xb4\xc0"
    assert device.trace()[0]["rule"] == "unknownCommand"


def test_end_bytes_before_a_request_are_fill(raw_line):
    line, device = raw_line()
    assert line.ask(b"\xc0\xc0\x05\x10\x31\xc0", 6) == b"\x05\x10\x33\x44\xf1\xc0"
    assert device.requests() == [b"\x05\x10\x31\xc0"]


def test_request_without_end_is_dropped_and_the_next_answered(raw_line):
    line, device = raw_line()
    reply = line.ask(b"\x55" * 600 + b"\xc0\x05\x10\x31\xc0", 6)
    assert reply == b"\x05\x10\x33\x44\xf1\xc0"
    assert [record["rule"] for record in device.trace()] == ["tooLong", "command"]
    assert device.requests()[0] == b"\x55" * 512


# Files any user may open for writing that take no bytes of a trace (root
# alone may open /proc/version, whose writes fail too).
@pytest.mark.parametrize("trace, why", [("/dev/full", "No space left on device"),
                                         ("/proc/self/clear_refs", "Invalid argument")])
def test_a_trace_that_takes_no_bytes_fails_at_start(tmp_path, trace, why):
    # Not at the first exchange, which would leave its client with a dead line.
    process, path, stderr_path = start_simulator(tmp_path, "untraceable", ["--trace", trace])
    assert path is None
    assert process.wait(timeout=READY_TIMEOUT_S) == 1
    process.stdout.close()
    assert f"tarvex-sim: cannot write the trace {trace}: {why}" in stderr_path.read_text()


def test_trace_records_the_whole_exchange(raw_line):
    line, device = raw_line(one_device({"0x21": {"signal": "ACK", "delayMs": 2}}, name="pump"))
    line.ask(b"\x05\x21\x02\x01\x4b\xc0", 2)
    assert device.trace() == [
        {
            "event": "exchange",
            "n": 1,
            "request": "05 21 02 01 4b c0",
            "payload": "05 21 02 01",
            "crcOk": True,
            "address": 5,
            "command": 0x21,
            "arguments": "02 01",
            "device": "pump",
            "rule": "command",
            "answer": {"signal": "ACK"},
            "fault": {"delayMs": 2},
            "randomFault": False,
            "reply": "87 c0",
        }
    ]


def test_text_trace_on_standard_output_follows_the_ready_line(tmp_path):
    process, path, _ = start_simulator(tmp_path, "text", ["--trace", "-", "--trace-format", "text"])
    try:
        line = RawLine(path)
        line.ask(b"\x05\x10\x31\xc0", 6)
        line.close()
        assert read_ready_line(process, READY_TIMEOUT_S) == (
            "#1 -> 05 10 31 c0 | device 5 command 0x10 | word=17459 | <- 05 10 33 44 f1 c0"
        )
    finally:
        process.terminate()
        assert process.wait(timeout=READY_TIMEOUT_S) == 0
        process.stdout.close()


def test_late_reply_is_cut_off_by_the_next_request(sim):
    device = sim(one_device({"0x10": {"word": 1, "delayMs": 300}, "0x11": {"word": 2}}))
    bus = tarvex.RS485(device.path, 115)
    with pytest.raises(tarvex.ErrSignal, match="^DSC$"):
        bus.askWord(5, 0x10)
    assert bus.askWord(5, 0x11) == 2
    assert device.trace("abandoned") == [{"event": "abandoned", "n": 1, "unsent": "05 10 01 00 f9 c0"}]


def test_line_survives_clients_that_close_and_reopen(sim):
    device = sim()
    for _ in range(3):
        bus = tarvex.RS485(device.path, 115)
        assert bus.askWord(5, 0x10) == 17459
        del bus


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_stop_signal_ends_cleanly_and_removes_the_link(tmp_path, stop):
    link = tmp_path / "bus"
    process, path, _ = start_simulator(tmp_path, "link", ["--link", str(link)])
    assert os.readlink(link) == path
    process.send_signal(stop)
    assert process.wait(timeout=READY_TIMEOUT_S) == 0
    process.stdout.close()
    assert not link.exists() and not link.is_symlink()


def test_a_stale_link_is_replaced_and_says_so(tmp_path):
    # What a killed simulator leaves: a link to a terminal that is gone.
    link = tmp_path / "bus"
    link.symlink_to("/dev/pts/no-such-terminal")
    process, path, stderr_path = start_simulator(tmp_path, "stale", ["--link", str(link)])
    try:
        assert os.readlink(link) == path
        assert stderr_path.read_text() == (
            f"tarvex-sim: replaced the stale link {link}, which pointed at "
            "/dev/pts/no-such-terminal, now gone\n")
    finally:
        stop_process(process)
        process.stdout.close()


@pytest.mark.parametrize("occupant, message", [
    ("live terminal", "it points at {target}, a live terminal or device (another simulator's?); "
                      "stop its owner or give another path"),
    ("file", "it exists and is not a symbolic link"),
])
def test_a_link_path_in_use_is_refused_and_kept(tmp_path, occupant, message):
    link = tmp_path / "bus"
    master, slave = os.openpty()
    try:
        target = os.ttyname(slave)
        if occupant == "file":
            link.write_text("a user's file")
        else:
            link.symlink_to(target)
        process, path, stderr_path = start_simulator(tmp_path, "taken", ["--link", str(link)])
        assert path is None and process.wait(timeout=READY_TIMEOUT_S) == 1
        process.stdout.close()
        assert stderr_path.read_text() == (
            f"tarvex-sim: cannot make the link {link}: {message.format(target=target)}\n")
        assert (link.read_text() == "a user's file" if occupant == "file"
                else os.readlink(link) == target)
    finally:
        os.close(master)
        os.close(slave)


def test_group_gets_the_terminal_and_nobody_else(tmp_path):
    # A group this user may give files to: its own, or any for root.
    group = grp.getgrgid(os.getgid()).gr_name if os.getuid() else "dialout"
    link = tmp_path / "bus"
    process, path, _ = start_simulator(tmp_path, "group", ["--group", group, "--link", str(link)])
    try:
        mode = os.stat(link)
        assert (mode.st_gid, stat.S_IMODE(mode.st_mode)) == (grp.getgrnam(group).gr_gid, 0o660)
    finally:
        process.terminate()
        process.wait(timeout=READY_TIMEOUT_S)
        process.stdout.close()


def test_unknown_group_is_refused_by_name(tmp_path):
    process, path, stderr = start_simulator(tmp_path, "group", ["--group", "no-such-group-here"])
    assert path is None and process.wait(timeout=READY_TIMEOUT_S) == 1
    process.stdout.close()
    assert stderr.read_text() == "tarvex-sim: no group no-such-group-here\n"


STREAM = ["--stream", "--stream-words", "2", "--stream-rate", "1000"]


def test_stream_frames_advance_their_sequence_and_count_words(raw_line):
    line, device = raw_line(None, *STREAM, "--stream-count", "4")
    assert line.read_until(32) == (
        b"\x01\x00\x00\x00\x01\x00\x3c\xc0"
        b"\x21\x00\x02\x00\x03\x00\x01\xc0"
        b"\x41\x00\x04\x00\x05\x00\x46\xc0"
        b"\x61\x00\x06\x00\x07\x00\x7b\xc0"
    )
    assert [record["sequence"] for record in device.trace("stream")] == [0, 1, 2, 3]


def test_stream_faults_on_demand(raw_line):
    line, device = raw_line(
        None,
        *STREAM,
        "--stream-count", "5",
        "--stream-tag", "2",
        "--stream-lose-every", "2",
        "--stream-damage-every", "3",
        "--stream-end-first-every", "3",
    )
    # Frames 1 and 3 are lost, frame 2 is damaged and opened by an END;
    # tag 2 with the sequence numbers 0, 2 and 0.
    assert line.read_until(25) == (
        b"\x02\x00\x00\x00\x01\x00\x47\xc0"
        b"\xc0\x42\x00\x04\x00\x05\x00\xc2\xc0"
        b"\x02\x00\x08\x00\x09\x00\x5f\xc0"
    )
    assert [record["fault"] for record in device.trace("stream")] == [
        None, "lost", "damaged,endFirst", "lost", None,
    ]


def random_fault_run(sim, seed):
    device = sim(None, "--fault-rate", "0.5", "--seed", str(seed))
    bus = tarvex.RS485(device.path, 115)
    outcomes = []
    for _ in range(30):
        try:
            outcomes.append(bus.askWord(5, 0x10))
        except tarvex.ErrSignal as error:
            outcomes.append(str(error))
    return outcomes, [(record["fault"], record["randomFault"]) for record in device.trace()]


@pytest.mark.timing
def test_random_faults_repeat_with_their_seed(sim):
    first = random_fault_run(sim, 7)
    assert random_fault_run(sim, 7) == first
    assert random_fault_run(sim, 8) != first


@pytest.mark.timing
def test_random_faults_are_recorded_and_have_their_outcome(sim):
    outcomes, faults = random_fault_run(sim, 3)
    expected = {
        "delayMs": "DSC", "silent": "DSC", "pieces": 17459, "leadingEnds": 17459,
        "noise": "EER", "overlong": "EER", "badCheck": "EER",
    }
    assert {kind for fault, _ in faults if fault for kind in fault} - {"gapMs"} <= set(expected)
    for outcome, (fault, random_fault) in zip(outcomes, faults):
        assert random_fault == (fault is not None)
        kind = next(iter(fault)) if fault else None
        assert outcome == expected.get(kind, 17459)
    assert 5 < sum(random_fault for _, random_fault in faults) < 25


@pytest.mark.parametrize(
    "description, message",
    [
        ("{", "not valid JSON"),
        ('{"devices": [{"commands": {}}]}', 'devices[0]: needs an "address"'),
        ('{"devices": [{"address": 256}]}', "devices[0].address: must be an integer from 0 to 255"),
        ('{"devices": [{"address": 5}, {"address": 5}]}', "address 5 is taken"),
        ('{"devices": [{"address": 5, "commands": {"0x100": {"byte": 1}}}]}', '"0x100" is no command id'),
        ('{"devices": [{"address": 5, "commands": {"1": {"byte": 1, "word": 2}}}]}', "two answers"),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": 65536}}}]}', "commands.1.word: must be"),
        ('{"devices": [{"address": 5, "commands": {"1": {"byte": 1.5}}}]}', "commands.1.byte: must be"),
        ('{"devices": [{"address": 5, "commands": {"1": {"signal": "ACX"}}}]}', '"ACX" is no signal'),
        ('{"devices": [{"address": 5, "commands": {"1": {"data": "3g"}}}]}', "not a string of hex bytes"),
        ('{"devices": [{"address": 5, "commands": {"1": {"silent": true, "byte": 1}}}]}', "never sent"),
        ('{"devices": [{"address": 5, "commands": {"1": {"signal": "ACK", "badCheck": true}}}]}',
         '"badCheck" needs a data answer'),
        ('{"devices": [{"address": 5, "commands": {"1": {"delayMs": 5}}}]}', "needs an answer"),
        ('{"devices": [{"address": 5, "commands": {"1": {"bite": 1}}}]}', 'unknown key "bite"'),
        ('{"devices": [{"address": 5, "address": 6}]}',
         'devices.json:1:29: the key "address" is given twice (first at 1:15)'),
        ('{"devices": [\n {"address": 5,\n  "commands": {"1": {"byte": 1}, "1": {"byte": 2}}}]}',
         'devices.json:3:34: the key "1" is given twice (first at 3:16)'),
        ('{"devices": [], "extra": 1}', 'unknown key "extra"'),
        ('{"devices": [{"address": 5, "commands": {"16": {"word": 1, "lineEcho": {"changeByte": 99}}}}]}',
         "commands.16.lineEcho.changeByte: byte 99 is beyond the request an ask sends (4 bytes: 0 to 3)"),
        ('{"devices": [{"address": 5, "commands": {"32": {"signal": "ACK", "lineEcho": {"changeByte": 512}}}}]}',
         "commands.32.lineEcho.changeByte: must be an integer from 0 to 511"),
        ('{"devices": [{"address": 1e400}]}', "not valid JSON: number overflow parsing '1e400'"),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": []}}}]}',
         "commands.1.word: is an empty list"),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": [1, 65536], "stepMs": 5}}}]}',
         "commands.1.word[1]: must be an integer from 0 to 65535"),
        ('{"devices": [{"address": 5, "commands": {"1": {"data": ["33", "3g"], "stepMs": 5}}}]}',
         'commands.1.data[1]: "3g" is not a string of hex bytes'),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": [1, 2]}}}]}',
         'commands.1.word: a list of 2 values needs "stepMs"'),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": [1, 2], "stepMs": 0}}}]}',
         "commands.1.stepMs: must be an integer from 1 to 86400000"),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": [1, 2], "stepMs": -5}}}]}',
         "commands.1.stepMs: must be an integer from 1 to 86400000"),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": [1], "stepMs": 5}}}]}',
         "commands.1.stepMs: needs a list of two or more values to step through"),
        ('{"devices": [{"address": 5, "commands": {"1": {"word": 1, "stepMs": 5}}}]}',
         "commands.1.stepMs: needs a list of two or more values to step through"),
        ('{"devices": [{"address": 5, "commands": {"1": {"signal": ["ACK", "NOD"], "stepMs": 5}}}]}',
         "commands.1.signal: must be an integer from 0 to 255"),
        ('{"devices": [{"address": 5, "a\\u0000b": 1}]}', "devices[0].a\\u0000b: unknown key"),
        pytest.param("[" * (16 * 1024 * 1024), "nested more than 32 levels deep", id="16 MB of ["),
        pytest.param('{"devices": [' + "0," * 1000000 + "0]}", "holds more than 1000000 values",
                     id="a million values"),
    ],
)
def test_bad_description_is_refused_with_its_place(tmp_path, description, message):
    path = tmp_path / "devices.json"
    path.write_text(description, encoding="utf-8")
    result = subprocess.run(
        [os.environ["TARVEX_SIM"], "--devices", str(path)],
        capture_output=True, text=True, timeout=READY_TIMEOUT_S,
    )
    assert result.returncode != 0 and result.stdout == ""
    assert f"{path}:" in result.stderr and message in result.stderr
    assert "json.exception" not in result.stderr


@pytest.mark.parametrize(
    "flags, message",
    [
        (["--devices", "/nonexistent/devices.json"], "cannot be read"),
        (["--devices", "/dev/zero"], "too long for a description"),
        (["--fault-rate", "2"], "--fault-rate"),
        (["--fault-rate", "nan"], "--fault-rate"),
        (["--stream-tag", "3"], "--stream-tag requires --stream"),
        (["--stream", "--stream-tag", "32"], "--stream-tag"),
        (["--stream", "--stream-rate", "0"], "--stream-rate"),
        (["--stream", "--stream-rate", "nan"], "--stream-rate"),
        (["--trace-format", "xml"], "--trace-format"),
        (["--unknown"], "--unknown"),
    ],
)
def test_bad_flags_are_refused(flags, message):
    result = subprocess.run(
        [os.environ["TARVEX_SIM"], *flags], capture_output=True, text=True, timeout=READY_TIMEOUT_S
    )
    assert result.returncode != 0 and result.stdout == ""
    assert message in result.stderr
