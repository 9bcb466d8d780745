"""The bus patterns' lines as the dissector shows them: each request with
the packet that answers it, and each frame that answers none, written as
tests/bus_patterns.json gives them."""

FIELDS = ["tarvex.kind", "tarvex.address", "tarvex.command", "tarvex.arguments", "tarvex.data",
          "tarvex.signal", "tarvex.damage", "tarvex.stream.tag", "tarvex.stream.sequence",
          "tarvex.response_to", "tarvex.late", "tarvex.ambiguous", "tarvex.stray",
          "tarvex.collision"]
FLAGS = ["late", "ambiguous", "stray", "collision", "damaged"]


def packet_rows(shown):
    """tshark's `-T fields -e FIELDS` output as one dict a packet."""
    return [dict(zip(FIELDS, line.split("\t"))) for line in shown.splitlines()]


def _reply_text(reply):
    if reply is None:
        return "no reply"
    kind = reply["tarvex.kind"]
    if kind == "signal":
        return reply["tarvex.signal"]
    if kind == "damaged":
        return f"damaged ({reply['tarvex.damage']})"
    return "data" + (" " + reply["tarvex.data"] if reply["tarvex.data"] else "")


def _flagged(text, *packets):
    flags = set()
    for packet in packets:
        if packet is None:
            continue
        flags |= {name for name in FLAGS[:4] if packet[f"tarvex.{name}"] == "1"}
        if packet["tarvex.kind"] == "damaged":
            flags.add("damaged")
    marks = [name for name in FLAGS if name in flags]
    return text + (" [" + ", ".join(marks) + "]" if marks else "")


def pattern_lines(rows, first=1):
    """The lines of packets `first`, `first` + 1, ... (tshark's numbers)."""
    answers = {int(row["tarvex.response_to"]): row for row in rows if row["tarvex.response_to"]}
    lines = []
    for number, row in enumerate(rows, first):
        kind = row["tarvex.kind"]
        if row["tarvex.response_to"]:
            continue  # on its request's line
        reply = answers.get(number)
        if kind == "request":
            head = f"{row['tarvex.address']} 0x{int(row['tarvex.command'], 16):02x}"
            if row["tarvex.arguments"]:
                head += " " + row["tarvex.arguments"]
            lines.append(_flagged(f"{head} -> {_reply_text(reply)}", row, reply))
        elif kind == "damaged":
            text = f"damaged ({row['tarvex.damage']})"
            lines.append(_flagged(text + (f" -> {_reply_text(reply)}" if reply else ""), row, reply))
        elif kind == "stream frame":
            text = f"stream {row['tarvex.stream.tag']} {row['tarvex.stream.sequence']}"
            lines.append(_flagged(text + (": " + row["tarvex.data"] if row["tarvex.data"] else ""), row))
        elif kind == "signal":
            head = f"{row['tarvex.address']} 0x{int(row['tarvex.command'], 16):02x} " if row["tarvex.address"] else ""
            lines.append(_flagged(f"{head}signal {row['tarvex.signal']}", row))
        else:
            lines.append(_flagged(f"reply: {row['tarvex.data']}", row))
    return lines
