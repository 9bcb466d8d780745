"""Reading the pcapng files that tarvex capture and tarvex-sim write, as far
as the tests need: the link type and each packet's bytes and direction."""

import struct

SECTION_HEADER = 0x0A0D0D0A
INTERFACE = 1
ENHANCED_PACKET = 6
FLAGS_OPTION = 2
DIRECTIONS = {0: None, 1: "inbound", 2: "outbound"}


def read_pcapng(path):
    """(link types, [(bytes, direction)]) of a little-endian pcapng file."""
    data = path.read_bytes()
    link_types, packets = [], []
    offset = 0
    while offset < len(data):
        kind, length = struct.unpack_from("<II", data, offset)
        body = data[offset + 8 : offset + length - 4]
        if kind == INTERFACE:
            link_types.append(struct.unpack_from("<H", body)[0])
        elif kind == ENHANCED_PACKET:
            captured = struct.unpack_from("<I", body, 12)[0]
            packet = body[20 : 20 + captured]
            options = body[20 + (captured + 3) // 4 * 4 :]
            direction = None
            while len(options) >= 4:
                code, size = struct.unpack_from("<HH", options)
                if code == FLAGS_OPTION:
                    direction = DIRECTIONS[struct.unpack_from("<I", options, 4)[0] & 3]
                options = options[4 + (size + 3) // 4 * 4 :]
            packets.append((packet, direction))
        else:
            assert kind == SECTION_HEADER, f"unexpected block {kind:#x}"
        offset += length
    return link_types, packets


def pcapng_blocks(packets, interfaces=("bus",)):
    """A little-endian pcapng file as bytes: one interface of the bus's link
    type per name, then each (interface, microseconds, bytes, direction)
    packet, direction None, "inbound" or "outbound"."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    def option(code, value):
        return struct.pack("<HH", code, len(value)) + value + b"\0" * (-len(value) % 4)

    out = [block(SECTION_HEADER, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))]
    for name in interfaces:
        out.append(block(INTERFACE, struct.pack("<HHI", 150, 0, 0) + option(2, name.encode()) + option(0, b"")))
    flags = {value: key for key, value in DIRECTIONS.items()}
    for interface, micros, data, direction in packets:
        options = option(FLAGS_OPTION, struct.pack("<I", flags[direction])) + option(0, b"") if direction else b""
        out.append(block(ENHANCED_PACKET, struct.pack("<IIIII", interface, micros >> 32, micros & 0xFFFFFFFF,
                                                      len(data), len(data)) + data + b"\0" * (-len(data) % 4) + options))
    return b"".join(out)
