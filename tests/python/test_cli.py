"""The tarvex command-line tool against the virtual device: what it sends,
what it prints, and the exit codes that tell failures apart."""

import errno
import json
import os
import pty
import signal
import subprocess
import termios
import tty

import pytest

from cli_helpers import RUN_LIMIT_S, payloads, run_cli, stopped
from forked_device import crc8, escaped, stream_frame

SCAN_DEVICES = {
    "devices": [
        {"address": 2, "commands": {"0x00": {"byte": 7}}},
        {"address": 4},  # answers ACN to every command
        {"address": 7, "commands": {"0x00": {"byte": 9}}},
    ]
}


@pytest.fixture
def cli(device):
    """cli(*args) runs the tool on the built-in device 5; returns the
    finished process and the VirtualDevice."""

    def run(*args):
        return run_cli("--port", device.path, *args)

    run.device = device
    return run


@pytest.mark.parametrize(
    "kind, command, text, value_key, value, signal",
    [
        ("byte", "0x11", "42 (0x2a)", "value", 42, None),
        ("word", "16", "17459 (0x4433)", "value", 17459, None),
        ("long", "0x12", "-2 (0xfffffe)", "value", -2, None),
        ("data", "0x13", "48 65 6c 6c 6f", "data", "48 65 6c 6c 6f", None),
        # askData takes NOD for no data, and the answer says which it was.
        ("data", "0x14", "(no data: NOD (Required data are not ready))", "data", "", "NOD"),
    ],
)
def test_ask_prints_the_value_in_text_and_json(cli, kind, command, text, value_key, value, signal):
    shown = cli("ask", kind, "5", command)
    assert (shown.returncode, shown.stdout) == (0, text + "\n")
    document = json.loads(cli("ask", kind, "0x05", command, "--json").stdout)
    assert document[value_key] == value
    assert document.get("signal") == signal
    assert document["kind"] == kind and document["address"] == 5
    wire = "05 " + format(int(command, 0), "02x")
    assert payloads(cli.device) == [wire, wire]


@pytest.mark.parametrize("address, command", [("5", "17"), ("0x5", "0x11"), ("0X05", "0X11"),
                                              ("005", "017")])
def test_numbers_are_decimal_or_0x_hex_never_octal(cli, address, command):
    assert cli("ask", "byte", address, command).stdout == "42 (0x2a)\n"
    assert payloads(cli.device) == ["05 11"]


# 100 lies in the band of 115 and runs at it, as the library rounds it.
@pytest.mark.parametrize("speed", ["115", "0x73", "0115", "100"])
def test_speed_is_a_number_like_any_other(cli, speed):
    assert cli("--speed", speed, "ask", "byte", "5", "0x11").stdout == "42 (0x2a)\n"


@pytest.mark.parametrize("hex_args", [["05", "13"], ["0513"], ["05 13"]])
def test_raw_sends_the_bytes_as_written(cli, hex_args):
    shown = cli("raw", *hex_args)
    assert (shown.returncode, shown.stdout) == (0, "48 65 6c 6c 6f\n")
    assert cli.device.trace()[0]["request"] == "05 13 38 c0"


def test_raw_json_has_request_and_reply(cli):
    document = json.loads(cli("--json", "raw", "05", "15", "c0db").stdout)
    assert document == {"request": "05 15 c0 db", "reply": "c0 db"}
    assert payloads(cli.device) == ["05 15 c0 db"]


@pytest.mark.parametrize(
    "args, payload, result",
    [
        (["5", "0x20"], "05 20", "DONE"),
        (["5", "0x22"], "05 22", "BUSY"),
        (["5", "0x21", "--byte", "0xab"], "05 21 ab", "DONE"),
        (["5", "0x21", "--byte", "255"], "05 21 ff", "DONE"),
        (["5", "0x21", "--word", "258"], "05 21 02 01", "DONE"),
        (["5", "0x21", "--word", "0xfffe"], "05 21 fe ff", "DONE"),
        (["5", "--data", "010203"], "05 03 01 02 03", "DONE"),
        (["5", "--data", "01", "02", "03"], "05 03 01 02 03", "DONE"),
        (["5", "--data", "01 02", "03"], "05 03 01 02 03", "DONE"),
        (["5", "--data", "c0db"], "05 02 c0 db", "DONE"),
        (["5", "--data", ""], "05 00", "ACK"),
    ],
)
def test_send_puts_each_argument_kind_on_the_wire(cli, args, payload, result):
    shown = cli("send", *args)
    # sendData of no bytes puts 0 in the command position, which device 5 ACKs.
    assert (shown.returncode, shown.stdout) == (0, result.replace("ACK", "DONE") + "\n")
    assert payloads(cli.device) == [payload]


def test_send_json_names_the_result(cli):
    document = json.loads(cli("send", "5", "0x22", "--word", "1", "--json").stdout)
    assert document == {"address": 5, "command": 0x22, "word": 1, "result": "BUSY"}


@pytest.mark.parametrize(
    "args",
    [
        [],
        ["ask", "byte", "300", "1"],
        ["ask", "byte", "-1", "1"],
        ["ask", "byte", "5", "010x"],
        ["ask", "nibble", "5", "1"],
        ["ask", "byte", "5"],
        ["raw", "0g"],
        ["raw", "051"],
        ["raw"],
        ["raw", "00" * 129],
        ["send", "5"],
        ["send", "5", "1", "--byte", "256"],
        ["send", "5", "1", "--byte", "1", "--word", "2"],
        ["send", "5", "1", "--data", "01"],
        ["send", "5", "--data", "00" * 127],
        ["scan", "--from", "9", "--to", "3"],
        ["scan", "--kind", "nibble"],
        ["stream", "--count", "0"],
        ["stream", "--timeout", "nan"],
        ["stream", "--timeout", "1e20"],
        ["--speed", "50", "ask", "byte", "5", "1"],
        ["--speed", "115abc", "ask", "byte", "5", "1"],
        ["frobnicate"],
        ["ask", "byte", "5", "1", "extra"],
        ["send", "5", "--data"],
        ["help", "frobnicate"],
    ],
)
def test_usage_errors_exit_2_and_send_nothing(cli, args):
    shown = cli(*args)
    assert shown.returncode == 2
    assert shown.stdout == ""
    assert shown.stderr.startswith("tarvex: ")
    # With --json the failure is a document on stdout too, and the message stays.
    as_json = cli("--json", *args)
    assert as_json.returncode == 2
    assert json.loads(as_json.stdout)["error"]["kind"] == "usage"
    assert as_json.stderr == shown.stderr
    assert cli.device.trace() == []


@pytest.mark.parametrize(
    "args, message",
    [
        (["aks", "byte", "5", "1"], "tarvex: unknown command 'aks'; did you mean 'ask'?"),
        (["scna"], "tarvex: unknown command 'scna'; did you mean 'scan'?"),
        (["--port", "/dev/null", "frobnicate"], "tarvex: unknown command 'frobnicate'. Run"),
        ([], "tarvex: a command is required"),
        (["ask", "bytes", "5", "1"],
         "tarvex: KIND: 'bytes' is not one of byte, word, long or data. Run"),
        (["scan", "--kind", "nibble"],
         "tarvex: --kind: 'nibble' is not one of byte, word, long, data or simple. Run"),
        (["ask", "byte", "5", "1", "one", "two"], "not expected: 'one' 'two'"),
        (["--speed", "50", "ask", "byte", "5", "1"],
         "use 115, 230, 460 or 921 kbit/s; values in their bands are rounded to them: "
         "115 (58 to 172), 230 (173 to 288), 460 (404 to 518), 921 (864 to 979)"),
        (["raw", "00" * 129], "a request holds at most 128 bytes, not 129"),
        (["raw", ""], "a request holds at least an address and a command id, 2 bytes, not 0"),
        (["raw", "05"], "a request holds at least an address and a command id, 2 bytes, not 1"),
        (["send", "5", "--data", "00" * 127], "sendData carries at most 126 bytes, not 127"),
    ],
)
def test_usage_messages_say_what_is_wrong(cli, args, message):
    shown = cli(*args)
    assert shown.returncode == 2
    assert shown.stderr.startswith("tarvex: ")
    assert message in shown.stderr


@pytest.mark.parametrize("args", [["raw", "00 " * 200], ["send", "5", "--data", "00" * 127],
                                  ["raw", ""]])
def test_size_limits_are_usage_errors_before_the_port_opens(args):
    shown = run_cli("--port", "/nonexistent", *args)
    assert shown.returncode == 2
    assert "at most" in shown.stderr or "at least" in shown.stderr


@pytest.mark.parametrize(
    "args, abbrev, message",
    [
        (["ask", "byte", "6", "0x11"], "DSC", "Module doesn't respond"),
        (["ask", "byte", "5", "0x77"], "ACN", "This command does not exist"),
        (["raw", "05", "14"], "NOD", "Required data are not ready"),
        (["send", "5", "0x14"], "NOD", "Required data are not ready"),
    ],
)
def test_refused_replies_exit_3_with_the_signal(cli, args, abbrev, message):
    shown = cli(*args)
    assert shown.returncode == 3
    assert f"{abbrev} ({message})" in shown.stderr
    document = json.loads(cli("--json", *args).stdout)
    assert document["error"]["signal"] == abbrev
    assert document["error"]["signal_message"] == message


@pytest.mark.parametrize(
    "args, expected, got, data, text",
    [
        (["ask", "word", "5", "0x11"], "2 data bytes", 1, "2a",
         "expected 2 data bytes, got 1: 2a (EER)"),
        (["ask", "byte", "5", "0x10"], "1 data byte", 2, "33 44",
         "expected 1 data byte, got 2: 33 44 (EER)"),
        (["ask", "long", "5", "0x13"], "3 data bytes", 5, "48 65 6c 6c 6f",
         "expected 3 data bytes, got 5: 48 65 6c 6c 6f (EER)"),
        (["send", "5", "0x11"], "ACK, ACY or ACW", 1, "2a",
         "expected ACK, ACY or ACW, got 1: 2a (EER)"),
    ],
)
def test_a_reply_of_the_wrong_length_is_named_with_its_bytes(cli, args, expected, got, data, text):
    shown = cli(*args)
    assert shown.returncode == 3
    assert shown.stderr == f"tarvex: {text}\n"
    error = json.loads(cli("--json", *args).stdout)["error"]
    assert (error["signal"], error["expected"], error["got"], error["data"]) == (
        "EER", expected, got, data)


@pytest.mark.parametrize(
    "make_port, message",
    [
        ("missing", "No such file or directory"),
        ("regular file", "Device file is neither tty nor legacy rs485 device"),
        ("undecodable name", "No such file or directory"),
    ],
)
def test_a_port_that_cannot_be_used_exits_4(tmp_path, make_port, message):
    port = os.fsencode(tmp_path) + (b"/port\xff" if make_port == "undecodable name" else b"/port")
    if make_port == "regular file":
        (tmp_path / "port").write_text("not a terminal")
    shown = run_cli(b"--port", port, "ask", "byte", "5", "1")
    assert shown.returncode == 4
    assert message in shown.stderr
    document = json.loads(run_cli(b"--port", port, "--json", "ask", "byte", "5", "1").stdout)
    assert document["error"]["kind"] == "system"
    assert document["error"]["message"].endswith(message)


def test_port_comes_from_tarvex_port(device):
    shown = run_cli("ask", "byte", "5", "0x11", env={**os.environ, "TARVEX_PORT": device.path})
    assert (shown.returncode, shown.stdout) == (0, "42 (0x2a)\n")


@pytest.mark.parametrize(
    "args, line",
    [
        (["ask", "byte", "5", "0x11"], "-> 05 11 <- 2a\n"),
        (["send", "5", "0x21", "--word", "258"], "-> 05 21 02 01 <- ACY\n"),
        (["ask", "word", "9", "0x10"], "-> 09 10 <- DSC\n"),
    ],
)
@pytest.mark.parametrize("flag", ["--trace", "-t"])
def test_trace_prints_each_exchange_to_stderr(cli, flag, args, line):
    shown = cli(flag, *args)
    assert shown.stderr.startswith(line)
    assert line not in shown.stdout


@pytest.mark.parametrize(
    "args, line",
    [
        (["ask", "word", "5", "0x10"],
         "-> 05 10 <- 33 44   (wire -> 05 10 31 c0 <- 05 10 33 44 f1 c0)"),
        (["ask", "word", "9", "0x10"], "-> 09 10 <- DSC   (wire -> 09 10 cd c0 <- nothing)"),
        (["send", "5", "0x20"], "-> 05 20 <- ACK   (wire -> 05 20 a1 c0 <- 87 c0)"),
        # C0 and DB escaped, each way.
        (["raw", "05", "15", "c0", "db"],
         "-> 05 15 c0 db <- c0 db   (wire -> 05 15 db dc db dd ce c0 <- 05 15 db dc db dd ce c0)"),
    ],
)
def test_trace_wire_shows_the_bytes_as_they_went_on_the_line(cli, args, line):
    shown = cli("--trace=wire", *args)
    assert shown.stderr.splitlines()[0] == line
    if cli.device.trace():
        assert cli.device.trace()[0]["request"] in line


def test_trace_on_a_terminal_starts_clear_of_the_progress_line(sim):
    device = sim(SCAN_DEVICES)
    shown = run_on_a_terminal("--port", device.path, "--trace", "scan", "--from", "1", "--to", "3")
    assert b"\r\x1b[K-> 02 00 <- 07\r\n" in shown
    assert b"answered-> " not in shown


def test_scan_finds_exactly_the_configured_addresses(sim):
    device = sim(SCAN_DEVICES)
    shown = run_cli("--port", device.path, "scan", "--from", "1", "--to", "8", "--json")
    assert shown.returncode == 0
    answered = json.loads(shown.stdout)["answered"]
    assert answered == [
        {"address": 2, "value": 7},
        {"address": 4, "signal": "ACN"},
        {"address": 7, "value": 9},
    ]
    assert payloads(device) == [f"0{address} 00" for address in range(1, 9)]


def test_scan_text_lists_answers_and_a_count(sim):
    device = sim(SCAN_DEVICES)
    shown = run_cli("--port", device.path, "scan", "--from", "2", "--to", "4", "-c", "0x10")
    assert shown.stdout == (
        "0x02  ACN (This command does not exist)\n"
        "0x04  ACN (This command does not exist)\n"
        "2 of 3 addresses answered\n"
    )
    assert payloads(device) == ["02 10", "03 10", "04 10"]


def run_on_a_terminal(*args):
    """What the tool writes to stderr when that is a terminal."""
    controller, terminal = pty.openpty()
    subprocess.run([os.environ["TARVEX_CLI"], *args], stdout=subprocess.DEVNULL, stderr=terminal,
                   timeout=RUN_LIMIT_S, check=False)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError as error:  # EIO once the terminal's last writer is gone
            assert error.errno == errno.EIO
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return shown


def test_scan_shows_progress_only_on_a_terminal(sim):
    device = sim(SCAN_DEVICES)
    shown = run_on_a_terminal("--port", device.path, "scan", "--from", "1", "--to", "3")
    assert b"scanning 0x03 (3 of 3), 1 answered" in shown
    scan = run_cli("--port", device.path, "scan", "--from", "1", "--to", "3")
    assert scan.stdout == "0x02  7 (0x07)\n1 of 3 addresses answered\n"
    assert "scanning" not in scan.stderr


def stream_lines(shown):
    return [json.loads(line) for line in shown.stdout.splitlines()]


def test_stream_json_is_one_object_per_frame_then_a_summary(sim):
    device = sim(None, "--stream", "--stream-count", "3", "--stream-tag", "6")
    shown = run_cli("--port", device.path, "stream", "--count", "3", "--json")
    assert shown.returncode == 0
    assert stream_lines(shown) == [
        {"frame": 0, "tag": 6, "words": [0, 1, 2, 3], "lost": 0},
        {"frame": 1, "tag": 6, "words": [4, 5, 6, 7], "lost": 0},
        {"frame": 2, "tag": 6, "words": [8, 9, 10, 11], "lost": 0},
        {"summary": {"intact": 3, "damaged": 0, "lost": 0, "partial_at_start": False,
                     "stopped_by": "count", "count": 3}},
    ]


def test_stream_counts_frames_without_words(sim):
    device = sim(None, "--stream", "--stream-count", "2", "--stream-words", "0")
    # The timeout only keeps a tool that misses the frames from waiting for ever.
    shown = run_cli("--port", device.path, "stream", "--count", "2", "--timeout", "10", "--json")
    assert [line.get("words") for line in stream_lines(shown)] == [[], [], None]


def test_stream_reports_damaged_frames_with_what_was_wrong(sim):
    device = sim(None, "--stream", "--stream-count", "4", "--stream-damage-every", "2")
    shown = run_cli("--port", device.path, "stream", "--count", "2")
    assert shown.stdout == (
        "frame 0 tag 1: 0x0000 0x0001 0x0002 0x0003\n"
        "damaged frame (check byte), dropped\n"
        "frame 2 tag 1: 0x0008 0x0009 0x000a 0x000b\n"
    )
    assert "2 frames, 1 damaged, 0 lost" in shown.stderr


def test_stream_counts_lost_frames_from_the_jumps_in_their_numbers(sim):
    # Every second frame is never sent; its sequence number is used up.
    device = sim(None, "--stream", "--stream-count", "6", "--stream-lose-every", "2")
    shown = run_cli("--port", device.path, "--json", "stream", "--count", "3", "--timeout", "10")
    lines = stream_lines(shown)
    assert [(line["frame"], line["lost"]) for line in lines[:3]] == [(0, 0), (2, 1), (4, 1)]
    assert lines[3]["summary"]["lost"] == 2
    text = run_cli("--port", sim(None, "--stream", "--stream-count", "4",
                                 "--stream-lose-every", "2").path,
                   "stream", "--count", "2", "--timeout", "10")
    assert text.stdout.splitlines()[1].endswith("(1 lost before it)")


def test_stream_joined_mid_frame_reports_a_partial_frame_at_start():
    controller, terminal = pty.openpty()
    try:
        tty.setraw(terminal)
        # The tail of a frame whose start went by, then a whole frame.
        os.write(controller, b"\x00\x00\x00\x01\x00\x3c\xc0" b"\x21\x00\x02\x00\x03\x00\x01\xc0")
        shown = run_cli("--port", os.ttyname(terminal), "stream", "--count", "1", "--timeout", "10")
    finally:
        os.close(controller)
        os.close(terminal)
    assert shown.returncode == 0
    assert shown.stdout == "partial frame at start (dropped)\nframe 1 tag 1: 0x0002 0x0003\n"
    assert "1 frames, 0 damaged, 0 lost" in shown.stderr


@pytest.mark.parametrize(
    "stream_flags, count, message",
    [
        ([], [], "time is up after no frame"),
        (["--stream", "--stream-count", "2"], ["--count", "5"], "time is up after 2 of 5 frames"),
    ],
)
def test_stream_short_of_its_frames_at_the_timeout_fails(sim, stream_flags, count, message):
    device = sim(None, *stream_flags)
    shown = run_cli("--port", device.path, "stream", *count, "--timeout", "0.5")
    assert shown.returncode == 3
    assert message in shown.stderr
    as_json = run_cli("--port", device.path, "--json", "stream", *count, "--timeout", "0.3")
    assert as_json.returncode == 3
    assert stream_lines(as_json)[-1]["error"]["kind"] == "timeout"


@pytest.fixture
def streaming(sim):
    """`tarvex stream` on an endless stream, once it has printed a frame."""
    device = sim(None, "--stream")
    with subprocess.Popen(
        [os.environ["TARVEX_CLI"], "--port", device.path, "stream"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    ) as stream:
        try:
            assert stream.stdout.readline().startswith("frame ")
            yield stream
        finally:
            if stream.poll() is None:
                stream.kill()


def terminal_settings(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


def past_address(device, address):
    return lambda tool: len(device.trace()) > address


def first_frame(tool):
    return tool.stdout.readline().startswith("frame ")


# The whole bus takes seconds and the doctor's exchanges with a silent device
# a quarter of an hour: each stop comes while they are on the line. A scan is
# stopped once the device has the request to 0x05 (its trace holds 0x00 to
# 0x05), so the answer of 0x04 is in.
@pytest.mark.parametrize(
    "description, command, started, stop, status, stderr",
    [
        (SCAN_DEVICES, ["scan"], 5, signal.SIGINT, 130, "tarvex: interrupted\n"),
        (SCAN_DEVICES, ["scan"], 5, signal.SIGTERM, 130, "tarvex: interrupted\n"),
        (SCAN_DEVICES, ["scan"], 5, signal.SIGHUP, 129, "tarvex: interrupted\n"),
        (None, ["doctor", "-a", "9", "-n", "100000"], 0, signal.SIGHUP, 129, "interrupted"),
    ],
)
def test_a_stop_signal_ends_with_the_port_restored(
    sim, description, command, started, stop, status, stderr
):
    device = sim(description)
    before = terminal_settings(device.path)
    status_, stdout, shown = stopped(device, command, past_address(device, started), stop)
    assert status_ == status
    assert stderr in shown
    if command == ["scan"]:
        # What was found before the stop is kept.
        assert stdout.startswith("0x02  7 (0x07)\n0x04  ACN")
        assert "addresses answered before the interrupt" in stdout
    assert terminal_settings(device.path) == before


def test_an_interrupted_scan_in_json_holds_what_it_found(sim):
    device = sim(SCAN_DEVICES)
    status, stdout, _ = stopped(device, ["--json", "scan"], past_address(device, 8),
                                signal.SIGINT)
    assert status == 130
    error = json.loads(stdout)["error"]
    assert error["kind"] == "interrupted"
    assert error["answered"] == [
        {"address": 2, "value": 7}, {"address": 4, "signal": "ACN"}, {"address": 7, "value": 9}]
    assert error["scanned"] >= 8
    assert error["unanswered_frames"] == 0


@pytest.mark.parametrize(
    "count, stop, status, stderr",
    [
        # Ctrl-C is how a stream without --count is meant to end.
        ([], signal.SIGINT, 0, "interrupted"),
        ([], signal.SIGHUP, 129, "interrupted"),
        (["--count", "1000000"], signal.SIGINT, 130, "interrupted after "),
    ],
)
def test_a_stopped_stream_says_whether_it_got_its_frames(sim, count, stop, status, stderr):
    device = sim(None, "--stream")
    before = terminal_settings(device.path)
    status_, _, shown = stopped(device, ["stream", *count], first_frame, stop)
    assert status_ == status
    assert stderr in shown
    if count:
        assert " of 1000000 frames" in shown
    assert terminal_settings(device.path) == before


def test_stream_ends_cleanly_when_its_reader_goes_away(streaming):
    streaming.stdout.close()
    streaming.wait(timeout=RUN_LIMIT_S)
    assert streaming.returncode == 0


@pytest.mark.timing
def test_scan_counts_a_streaming_devices_frames_as_noise_not_answers(sim):
    # A stream frame of tag 1 is headed 01 00, 21 00, 41 00 or 61 00: one
    # headed 01 00 comes within address 1's window, byte for byte a reply to
    # "01 00", and the same header keeps arriving unasked while the others
    # are asked. On a streaming line each address waits 0.17 s for quiet, so
    # the scan goes to 9 and no further.
    device = sim(None, "--stream", "--stream-rate", "200")
    document = json.loads(run_cli("--port", device.path, "--json", "scan", "--from", "1",
                                  "--to", "9").stdout)
    assert document["answered"] == [{"address": 5, "signal": "ACK"}]
    assert document["unanswered_frames"] > 0
    shown = run_cli("--port", device.path, "scan", "--from", "4", "--to", "6")
    assert shown.returncode == 0
    lines = shown.stdout.splitlines()
    assert lines[:2] == ["0x05  ACK (Successful data transmission)", "1 of 3 addresses answered"]
    assert lines[2].startswith("the line carried ")
    assert lines[2].endswith(" that answered no request: a streaming device?")


def word_frame(address, word):
    body = bytes([address, 0, word & 0xFF, word >> 8])
    return escaped(body + bytes([crc8(body)]))


def stream_within_every_window(index, payload):
    """A stream of tag 1 whose frame headed 01 00 comes 1 ms after every
    request, so it lands in address 1's window before the scan has heard it
    unasked; device 5 answers its own request with the word 0x0102."""
    if payload == bytes([5, 0]):
        return [(0.001, word_frame(5, 0x0102))]
    return [(0.001, stream_frame(0))]


def answer_sent_again_once(index, payload):
    """Device 1 answers with the word 0x0102 and sends that reply once more
    in address 2's window; nothing else answers."""
    if payload in (bytes([1, 0]), bytes([2, 0])):
        return [(0.001, word_frame(1, 0x0102))]
    return []


@pytest.mark.parametrize("script, answered, unanswered, text", [
    # Four strays (2, 3, 4, 6) and the frame that came in address 1's window.
    (stream_within_every_window, [{"address": 5, "value": 258}], 5, "0x05  258 (0x0102)"),
    # Heard unasked once: the answer stands, and the copy is a stray.
    (answer_sent_again_once, [{"address": 1, "value": 258}], 1, "0x01  258 (0x0102)"),
])
def test_scan_takes_a_reply_headed_like_repeated_unasked_frames_for_a_stream_frame(
        forked, script, answered, unanswered, text):
    device = forked(script, whole_frame=True)
    document = json.loads(run_cli("--port", device.path, "--json", "scan", "--kind", "word",
                                  "--from", "1", "--to", "6").stdout)
    assert document["answered"] == answered
    assert document["unanswered_frames"] == unanswered
    shown = run_cli("--port", device.path, "scan", "--kind", "word", "--from", "1", "--to", "6")
    assert shown.stdout.splitlines() == [
        text,
        "1 of 6 addresses answered",
        f"the line carried {unanswered} frame{'s' if unanswered > 1 else ''} that answered no"
        " request: a streaming device?",
    ]


def byte_frame(address, value):
    body = bytes([address, 0, value])
    return escaped(body + bytes([crc8(body)]))


def stream_frame_taken_under_any_header(index, payload):
    """A stream frame headed 21 00 comes alone in address 1's window, where
    a lenient header takes it (two data bytes for a byte: EER), then twice
    in address 2's, where neither is taken; device 5 answers the byte 7."""
    if payload == bytes([1, 0]):
        return [(0.001, stream_frame(1))]
    if payload == bytes([2, 0]):
        return [(0.001, stream_frame(1)), (0.001, stream_frame(1))]
    if payload == bytes([5, 0]):
        return [(0.001, byte_frame(5, 7))]
    return []


def test_scan_with_lenient_header_compares_the_header_that_came(forked):
    # The frame taken for address 1's answer was headed 21 00, like the two
    # that came unasked after it: a stream's frame, whatever was asked.
    device = forked(stream_frame_taken_under_any_header, whole_frame=True)
    document = json.loads(run_cli("--port", device.path, "--json", "--lenient-header", "scan",
                                  "--from", "1", "--to", "6").stdout)
    assert document["answered"] == [{"address": 5, "value": 7}]
    assert document["unanswered_frames"] == 3


# A device that answers askByte(5, 0x11) with a reply headed 07 12.
OTHER_HEADER = {"devices": [{"address": 5, "commands": {"0x11": {"raw": "07 12 2a bd c0"}}}]}


@pytest.mark.parametrize("flags, status, stdout, trace", [
    ([], 3, "", "-> 05 11 <- stray reply 07 12 2a ; DSC"),
    (["--lenient-header"], 0, "42 (0x2a)\n", "-> 05 11 <- 2a"),
])
def test_a_reply_headed_by_another_request_needs_lenient_header(sim, flags, status, stdout, trace):
    device = sim(OTHER_HEADER)
    shown = run_cli("--port", device.path, "--trace", *flags, "ask", "byte", "5", "0x11")
    assert (shown.returncode, shown.stdout) == (status, stdout)
    assert shown.stderr.splitlines()[0] == trace
