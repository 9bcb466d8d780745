"""The Wireshark dissector, read by the real tshark: over the simulator's
pcapng trace (direction known) the fields tshark shows equal what the
simulator's own JSON trace of the same exchanges says, in one pass and in
two; over the bus patterns that tarvex capture is tested with (direction
unknown) it gives the same lines; and it pairs within one interface."""

import json
import os
import random
import time
from pathlib import Path

import pytest

import tarvex
from cli_helpers import run_wireshark_tool
from dissector_lines import FIELDS as LINE_FIELDS
from dissector_lines import packet_rows, pattern_lines
from pcapng_file import pcapng_blocks, read_pcapng
from tarvex_sim.launcher import Simulator

DISSECTOR = Path(os.environ["TARVEX_DISSECTOR"])
SIGNALS = ["ACK", "NOD", "ACN", "ACY", "ACW", "DSC", "NAK", "COL", "UND", "EER"]
FIELDS = ["tarvex.kind", "tarvex.address", "tarvex.command", "tarvex.arguments", "tarvex.signal",
          "tarvex.data", "tarvex.damage", "tarvex.stream.tag", "tarvex.stream.sequence",
          "tarvex.response_in", "tarvex.response_to", "tarvex.late", "tarvex.stray"]

# (command id, the device's reply, how the host asks). The stray reply comes
# last: its request's next one would cut it off.
EXCHANGES = [
    (0x11, {"byte": 7}, lambda bus: bus.askByte(5, 0x11)),
    (0x10, {"word": 17459}, lambda bus: bus.askWord(5, 0x10)),
    (0x12, {"long": -2}, lambda bus: bus.askLong(5, 0x12)),
    (0x13, {"data": "c0 db 41"}, lambda bus: bus.askData(5, 0x13)),
    (0x14, {"data": "01 02"}, lambda bus: bus.askRaw(b"\x05\x14\x09")),
    (0x21, {"signal": "ACY"}, lambda bus: bus.sendByteCommand(5, 0x21, 1)),
    (0x22, {"signal": "ACW"}, lambda bus: bus.sendWordCommand(5, 0x22, 0x1234)),
    (0x02, {"signal": "ACK"}, lambda bus: bus.sendData(5, b"\xc0\x01")),
    *[(0x30 + i, {"signal": name}, lambda bus, i=i: bus.sendSimpleCommand(5, 0x30 + i))
      for i, name in enumerate(SIGNALS)],
    (0x40, {"word": 1, "badCheck": True}, lambda bus: bus.askWord(5, 0x40)),
    (0x41, {"signal": "ACK", "delayMs": 30}, lambda bus: bus.sendSimpleCommand(5, 0x41)),
    (0x42, {"signal": "ACK", "delayMs": 700}, lambda bus: bus.sendSimpleCommand(5, 0x42)),
]
DEVICES = {"devices": [{"address": 5, "commands": {str(command): reply for command, reply, _ in EXCHANGES}}]}
STREAM = ["--stream", "--stream-tag", "3", "--stream-count", "3", "--stream-rate", "100"]


def play(directory, name, flags):
    """Runs the table against a simulator; returns it, stopped."""
    simulator = Simulator.start(directory, DEVICES, flags=[*STREAM, *flags], name=name)
    try:
        time.sleep(0.1)  # the three stream frames go first
        bus = tarvex.RS485(simulator.path, 115)
        for _, reply, ask in EXCHANGES:
            try:
                ask(bus)
            except tarvex.ErrSignal:
                pass
            # A late reply comes after the host gave up; the next request would cut it off.
            time.sleep(reply.get("delayMs", 0) / 1000 + 0.02)
        time.sleep(0.3)  # the stray reply, long after its request
        del bus
    finally:
        simulator.stop()
    return simulator


def little_endian(value, count):
    return (value % (1 << 8 * count)).to_bytes(count, "little").hex(" ")


def expected_rows(simulator, two_passes):
    """tshark's rows as the simulator's trace tells the exchanges; a request
    shows its reply's frame only when a second pass has seen it."""
    rows = []
    for frame in simulator.trace("stream"):
        rows.append({"tarvex.kind": "stream frame", "tarvex.stream.tag": str(frame["tag"]),
                     "tarvex.stream.sequence": str(frame["sequence"]), "tarvex.data": "00 00 01 00 02 00 03 00"
                     if frame["frame"] == 0 else None})
    for record in simulator.trace():
        answer, fault = record["answer"], record["fault"] or {}
        request = {"tarvex.kind": "request", "tarvex.address": str(record["address"]),
                   "tarvex.command": f"0x{record['command']:02x}",
                   "tarvex.arguments": record["arguments"] or ""}
        reply = {"tarvex.address": str(record["address"]), "tarvex.command": f"0x{record['command']:02x}"}
        if "signal" in answer:
            reply.update({"tarvex.kind": "signal", "tarvex.signal": answer["signal"]})
        elif fault.get("badCheck"):
            reply.update({"tarvex.kind": "damaged", "tarvex.damage": "check byte"})
        else:
            (key, value), = answer.items()
            data = value if key == "data" else little_endian(value, {"byte": 1, "word": 2, "long": 3}[key])
            reply.update({"tarvex.kind": "data reply", "tarvex.data": data})
        if fault.get("delayMs", 0) > 500:
            # Past the time a late reply may take: a reply with no request.
            request["tarvex.response_in"] = ""
            reply.update({"tarvex.stray": "1", "tarvex.address": "", "tarvex.command": ""})
        else:
            request["tarvex.response_in"] = str(len(rows) + 2) if two_passes else ""
            reply["tarvex.response_to"] = str(len(rows) + 1)
            reply["tarvex.late"] = "1" if fault.get("delayMs", 0) > 10 else ""
        rows += [request, reply]
    return rows


@pytest.fixture(scope="module")
def played(tmp_path_factory):
    directory = tmp_path_factory.mktemp("dissector")
    traced = play(directory, "json", [])
    recorded = play(directory, "pcapng", ["--trace-format", "pcapng"])
    return traced, recorded.trace_path


def tshark(path, *args, two_passes=True):
    passes = ["-2"] if two_passes else []
    shown = run_wireshark_tool("tshark", "-X", f"lua_script:{DISSECTOR}", *passes, "-r", str(path), *args)
    assert shown.returncode == 0, shown.stderr
    assert "Lua" not in shown.stderr, shown.stderr
    return shown.stdout


# The direction is read in every pass, the first of two included.
@pytest.mark.timing
@pytest.mark.parametrize("two_passes", [False, True])
def test_tshark_fields_equal_the_simulators_trace(played, two_passes):
    traced, recorded = played
    args = ["-T", "fields", "-E", "occurrence=l"] + [arg for field in FIELDS for arg in ("-e", field)]
    shown = tshark(recorded, *args, two_passes=two_passes)
    rows = [dict(zip(FIELDS, line.split("\t"))) for line in shown.splitlines()]
    expected = expected_rows(traced, two_passes)
    assert len(rows) == len(expected)
    for number, (row, want) in enumerate(zip(rows, expected), 1):
        assert {key: row[key] for key in want if want[key] is not None} == \
            {key: value for key, value in want.items() if value is not None}, f"frame {number}"


@pytest.mark.timing
@pytest.mark.parametrize("display_filter, commands", [
    ('tarvex.signal == "DSC"', ["0x35"]),
    ("tarvex.address == 5 && tarvex.latency > 0.01", ["0x41"]),
    ("tarvex.check_ok == 0", ["0x40"]),
])
def test_display_filters_pick_the_frames(played, display_filter, commands):
    _, recorded = played
    shown = tshark(recorded, "-Y", display_filter, "-T", "fields", "-e", "tarvex.command")
    assert shown.split() == commands


def test_file_is_valid_with_directions_and_the_bus_link_type(played):
    _, recorded = played
    valid = run_wireshark_tool("capinfos", str(recorded))
    assert valid.returncode == 0, valid.stderr
    assert "USER 3" in valid.stdout
    link_types, packets = read_pcapng(recorded)
    assert link_types == [150]
    # The escapes of the data reply as they were on the line.
    assert (bytes.fromhex("05 13 db dc db dd 41 d0 c0"), "inbound") in packets
    assert (bytes.fromhex("05 10 31 c0"), "outbound") in packets


PATTERNS = json.loads((Path(__file__).parent.parent / "bus_patterns.json").read_text())
# Far apart, so that no pattern's frames reach into the next one's.
PATTERN_SPACING_US = 10_000_000


def fields_of(path, *args, two_passes=True):
    args = [*args, "-T", "fields", "-E", "occurrence=l"] + [arg for field in LINE_FIELDS for arg in ("-e", field)]
    return packet_rows(tshark(path, *args, two_passes=two_passes))


@pytest.fixture(scope="module")
def patterns_shown(tmp_path_factory):
    """Every pattern in one file of unknown direction, as tarvex capture
    writes it; the rows tshark shows, per pattern."""
    path = tmp_path_factory.mktemp("patterns") / "patterns.pcapng"
    packets = [(0, 1_700_000_000_000_000 + i * PATTERN_SPACING_US + at, bytes.fromhex(frame), None)
               for i, pattern in enumerate(PATTERNS) for at, frame in pattern["frames"]]
    path.write_bytes(pcapng_blocks(packets))
    rows, shown, first = fields_of(path), {}, 1
    for pattern in PATTERNS:
        count = len(pattern["frames"])
        shown[pattern["name"]] = (rows[first - 1:first - 1 + count], first)
        first += count
    return shown


@pytest.mark.parametrize("pattern", PATTERNS, ids=[pattern["name"] for pattern in PATTERNS])
def test_dissector_pairs_the_bus_patterns_as_capture_does(patterns_shown, pattern):
    rows, first = patterns_shown[pattern["name"]]
    assert pattern_lines(rows, first) == pattern["lines"]


def test_dissector_keeps_every_patterns_lines_back_to_back(tmp_path):
    """Every pattern ten times over in a shuffled order, each 20 ms after the
    one before, as the pairing's own test runs them: no pattern disturbs its
    neighbours."""
    order = [pattern for _ in range(10) for pattern in PATTERNS]
    random.Random(26).shuffle(order)
    packets, expected, start = [], [], 1_700_000_000_000_000
    for pattern in order:
        packets += [(0, start + at, bytes.fromhex(frame), None) for at, frame in pattern["frames"]]
        expected += pattern["lines"]
        start = packets[-1][1] + 20_000
    path = tmp_path / "back_to_back.pcapng"
    path.write_bytes(pcapng_blocks(packets))
    assert pattern_lines(fields_of(path)) == expected


# The first of two passes reads interfaces only when it builds a tree, as
# a read filter makes it.
@pytest.mark.parametrize("args, two_passes", [([], False), (["-R", "tarvex"], True)])
def test_pairing_stays_within_one_interface(tmp_path, args, two_passes):
    """Two buses merged into one file: a request on one and a frame on the
    other at the same moment pair with nothing across."""
    path = tmp_path / "merged.pcapng"
    frames = [(0, 0, "05 11 36 c0"), (1, 300, "07 10 1b c0"), (0, 800, "87 c0"),
              (1, 900, "07 10 33 44 dd c0")]
    path.write_bytes(pcapng_blocks([(interface, 1_700_000_000_000_000 + at, bytes.fromhex(frame), None)
                                    for interface, at, frame in frames], interfaces=("bus0", "bus1")))
    rows = fields_of(path, *args, two_passes=two_passes)
    assert [row["tarvex.response_to"] for row in rows] == ["", "", "1", "2"]
    assert [row["tarvex.kind"] for row in rows] == ["request", "request", "signal", "data reply"]


@pytest.mark.parametrize("two_passes, noted", [(False, []), (True, ["1"])])
def test_request_without_reply_is_noted_only_once_known(tmp_path, two_passes, noted):
    """In one pass a request is shown before its reply can come: no note
    then; with a second pass only the request that got none has it."""
    path = tmp_path / "unanswered.pcapng"
    frames = [(0, "05 11 36 c0"), (20_000, "05 10 31 c0"), (21_000, "05 10 33 44 f1 c0")]
    path.write_bytes(pcapng_blocks([(0, 1_700_000_000_000_000 + at, bytes.fromhex(frame), None)
                                    for at, frame in frames]))
    shown = tshark(path, "-Y", "_ws.expert.message == \"Request without a reply\"", "-T", "fields",
                   "-e", "frame.number", two_passes=two_passes)
    assert shown.split() == noted


@pytest.mark.parametrize("packet, damage", [
    ("", "empty"),
    ("c0 c0", "END only"),
    ("05 10 31", "cut off"),
    ("55 " * 260, "too long"),
    ("05 db 41 c0", "escape"),
    ("05 c0", "too short"),
    ("05 10 30 c0", "check byte"),
])
def test_each_damage_has_its_own_reason(tmp_path, packet, damage):
    path = tmp_path / "damaged.pcapng"
    path.write_bytes(pcapng_blocks([(0, 1_700_000_000_000_000, bytes.fromhex(packet), None)]))
    assert tshark(path, "-T", "fields", "-e", "tarvex.damage").strip() == damage


ADDRESS_COLUMN = 'gui.column.format:"No.","%m","Address","%Cus:tarvex.address"'


# Summary lines only (no -T fields, which shows the tree): fields that
# tshark's tree leaves out on the first packets must still come when a
# filter or a column asks for them on later ones, in either pass.
@pytest.mark.parametrize("args, shown", [
    (["-Y", "tarvex.stray"], ["3"]),
    (["-Y", "tarvex.command == 0x21"], ["4", "5"]),
    (["-Y", "tarvex.latency > 0"], ["2", "5"]),
    (["-2", "-R", "tarvex", "-Y", "tarvex.stray"], ["3"]),
    (["-2", "-R", "tarvex.kind", "-Y", "tarvex.latency > 0"], ["2", "5"]),
    (["-o", ADDRESS_COLUMN], ["1", "5", "2", "5", "3", "4", "5", "5", "5"]),
    # The read filter's pass asks for no address; the column's pass does.
    (["-o", ADDRESS_COLUMN, "-2", "-R", "tarvex"], ["1", "5", "2", "5", "3", "4", "5", "5", "5"]),
])
def test_filters_and_columns_get_their_fields_on_summary_lines(tmp_path, args, shown):
    path = tmp_path / "summary.pcapng"
    frames = [(0, "05 10 31 c0"), (800, "05 10 33 44 f1 c0"), (20_000, "87 c0"),
              (40_000, "05 21 01 7c c0"), (41_000, "87 c0")]
    path.write_bytes(pcapng_blocks([(0, 1_700_000_000_000_000 + at, bytes.fromhex(frame), None)
                                    for at, frame in frames]))
    columns = [] if args[0] == "-o" else ["-o", 'gui.column.format:"No.","%m"']
    assert tshark(path, *columns, *args, two_passes=False).split() == shown
