"""The documentation's Markdown pages as the checks of links and examples
read them: which pages there are, and their fenced blocks."""

import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

FENCE = re.compile(r"^(```+|~~~+)\s*(\S*)\s*$")


def pages():
    """README.md, every page of docs/, and the READMEs that point into it."""
    found = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    found += sorted(path for path in ROOT.glob("tools/*/README.md"))
    return found


def split_blocks(text):
    """The text cut into ("text", lines) and ("code", info, lines, marker)
    pieces, in order. `marker` is the HTML comment on the line just above the
    fence (such as `not run: needs real hardware`), or None."""
    pieces, prose = [], []
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        opening = FENCE.match(lines[i])
        if not opening:
            prose.append(lines[i])
            i += 1
            continue
        above = prose[-1].strip() if prose else ""
        marker = above[4:-3].strip() if above.startswith("<!--") and above.endswith("-->") else None
        pieces.append(("text", prose))
        prose = []
        fence, info = opening.group(1), opening.group(2)
        body = []
        i += 1
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        i += 1  # the closing fence
        pieces.append(("code", info, body, marker))
    pieces.append(("text", prose))
    return pieces


def prose_lines(text):
    """The lines outside fenced blocks."""
    return [line for piece in split_blocks(text) if piece[0] == "text" for line in piece[1]]


def code_blocks(text, *infos):
    """The fenced blocks whose info string is one of `infos`, as
    (info, lines, marker)."""
    return [piece[1:] for piece in split_blocks(text) if piece[0] == "code" and piece[1] in infos]
