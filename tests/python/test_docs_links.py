"""Every relative link and anchor in README.md and docs/ leads somewhere: the
file exists, and a #fragment names a heading of its page as GitHub renders
the page's anchors."""

import re
from urllib.parse import unquote

import pytest

from docs_pages import ROOT, pages, prose_lines

LINK = re.compile(r"\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
INLINE_CODE = re.compile(r"(`+)(?:(?!\1).)+?\1")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def slug(heading):
    """The anchor GitHub gives a heading: lower case, the punctuation
    dropped (letters, digits, blanks, - and _ stay), blanks made -."""
    text = re.sub(r"<[^>]+>", "", heading).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page):
    """The anchors of a page's headings; a repeated heading gets -1, -2, ..."""
    seen, found = {}, set()
    for line in prose_lines(page.read_text(encoding="utf-8")):
        heading = HEADING.match(line)
        if not heading:
            continue
        name = slug(heading.group(1))
        count = seen.get(name, 0)
        seen[name] = count + 1
        found.add(name if count == 0 else f"{name}-{count}")
    return found


def links(page):
    text = "\n".join(prose_lines(page.read_text(encoding="utf-8")))
    return LINK.findall(INLINE_CODE.sub("", text))


def broken(page, target):
    """Why the link `target` on `page` leads nowhere, or None."""
    if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # https:, mailto:: not ours to check
        return None
    path, _, fragment = target.partition("#")
    destination = (page.parent / unquote(path)).resolve() if path else page
    if not destination.exists():
        return "no such file"
    if ROOT not in destination.parents and destination != ROOT:
        return "outside the source tree"
    if fragment:
        if destination.suffix != ".md":
            return "an anchor into a file that is not a page"
        if fragment not in anchors(destination):
            return f"no heading with the anchor #{fragment}"
    return None


@pytest.mark.parametrize("heading, anchor", [
    ("The C++ programmer", "the-c-programmer"),
    ("`ErrFatal: Permission denied` when opening the port",
     "errfatal-permission-denied-when-opening-the-port"),
    ("Running from build/ without installing", "running-from-build-without-installing"),
    ("Kernel RS-485 mode", "kernel-rs-485-mode"),
    ("A Raspberry Pi's UART", "a-raspberry-pis-uart"),
    ("snake_case and Ünïcode", "snake_case-and-ünïcode"),
])
def test_anchors_are_made_as_github_makes_them(heading, anchor):
    assert slug(heading) == anchor


def test_a_repeated_heading_gets_a_numbered_anchor(tmp_path):
    page = tmp_path / "page.md"
    page.write_text("# Limits\n\n```sh\n# not a heading\n```\n\n## Limits\n### Limits\n")
    assert anchors(page) == {"limits", "limits-1", "limits-2"}


@pytest.mark.parametrize("page", pages(), ids=lambda page: str(page.relative_to(ROOT)))
def test_every_link_resolves(page):
    found = links(page)
    assert [(target, why) for target in found if (why := broken(page, target))] == []


def test_the_pages_link_to_each_other():
    """A page no other page links to cannot be found from the README."""
    linked = {(page.parent / target.partition("#")[0]).resolve()
              for page in pages() for target in links(page) if not re.match(r"^\w+:", target)}
    assert [page.name for page in sorted((ROOT / "docs").glob("*.md")) if page not in linked] == []
