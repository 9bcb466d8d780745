"""The gateway's /status.json as the tests read it: fetched, and checked
against the schema that docs/gateway.md gives, read from the page itself so
that the two cannot drift apart."""

import json
import urllib.request

import jsonschema

from docs_pages import ROOT, code_blocks

SCHEMA_MARKER = "the schema of /status.json"


def documented_schema():
    text = (ROOT / "docs" / "gateway.md").read_text(encoding="utf-8")
    found = [lines for _, lines, marker in code_blocks(text, "json") if marker == SCHEMA_MARKER]
    assert len(found) == 1, "docs/gateway.md gives the schema of /status.json once"
    return json.loads("\n".join(found[0]))


SCHEMA = documented_schema()


def status_document(port):
    """/status.json, checked against the documented schema."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/status.json", timeout=5) as answer:
        assert answer.headers["Content-Type"] == "application/json"
        document = json.loads(answer.read())
    jsonschema.validate(document, SCHEMA, cls=jsonschema.Draft202012Validator)
    return document
