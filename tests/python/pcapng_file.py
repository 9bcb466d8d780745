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
