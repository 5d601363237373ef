#!/usr/bin/env python3
"""docs/abi.md states what the code has: JsCallContext's fields in the
header's order, with the types the header gives them, and, as libzanto_napi's
exports, the weak rows of tests/abi/exports.table that the runner table
and the functions it adds to the design's exports (each named in the page,
none named there that the table lacks).

    abi_facts_test.py [ROOT]     (default: the tree holding this file)
"""
import os
import re
import sys

DOC = "docs/abi.md"
HEADER = "bridge/thread_safe_call.h"
TABLE = "tests/abi/exports.table"


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def without_angles(text):
    """The text with template arguments (balanced <...>) removed."""
    out, depth = [], 0
    for c in text:
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(c)
    return "".join(out)


def struct_fields(source, name):
    """[(field, type)] of the data members of `struct name { ... };`, in order."""
    text = strip_comments(source)
    m = re.search(r"\bstruct\s+" + re.escape(name) + r"\s*\{", text)
    if not m:
        raise SystemExit(f"FAIL  {HEADER}: no struct {name}")
    fields, depth, statement = [], 0, []
    for c in text[m.end():]:
        if c == "{":
            depth += 1
        elif c == "}":
            if depth == 0:
                break
            depth -= 1
            if depth == 0:
                statement = []  # a member function's body ended
            continue
        if depth:
            continue
        if c != ";":
            statement.append(c)
            continue
        decl = " ".join("".join(statement).split())
        statement = []
        head = decl.split("=")[0].strip()
        if not head or "(" in without_angles(decl) or head.startswith(("using ", "static ", "friend ")):
            continue  # a function, an alias, not a data member
        field = re.match(r"^(.*\S)\s+([A-Za-z_]\w*)$", head)
        if field:
            fields.append((field.group(2), field.group(1)))
    return fields


def doc_table(text, heading):
    """Rows (cells) of the first table after `heading`."""
    lines = text.split("\n")
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == heading)
    except StopIteration:
        raise SystemExit(f"FAIL  {DOC} has no heading {heading!r}")
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            if not re.match(r"^\|[\s:|-]+\|$", line):
                rows.append([c.strip() for c in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[1:]  # without the header row


def code(cell):
    m = re.fullmatch(r"`([^`]+)`", cell)
    return m.group(1) if m else None


def library_rows(table, library, kind):
    rows, current = [], None
    for line in table.split("\n"):
        m = re.match(r"^\[(.+)\]$", line.strip())
        if m:
            current = m.group(1)
        elif current == library and line.startswith(kind + " "):
            rows.append(line[len(kind):].strip())
    return rows


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    read = lambda p: open(os.path.join(root, p), encoding="utf-8").read()
    doc, problems = read(DOC), []

    fields = struct_fields(read(HEADER), "JsCallContext")
    documented = [(code(r[0]), code(r[1])) for r in doc_table(doc, "## `JsCallContext`")]
    norm = lambda t: " ".join((t or "").split())
    if [f for f, _ in fields] != [f for f, _ in documented]:
        problems.append(f"{DOC} lists JsCallContext's fields as {[f for f, _ in documented]}, "
                        f"{HEADER} declares {[f for f, _ in fields]}")
    else:
        for (field, typ), (_, doc_type) in zip(fields, documented):
            if norm(typ) != norm(doc_type):
                problems.append(f"{DOC}: JsCallContext::{field} is listed as {doc_type!r}, declared {typ!r}")
    design = ["argc", "tsfn", "argConverter"]
    if [f for f, _ in fields][:3] != design:
        problems.append(f"{HEADER}: JsCallContext must start with the design's fields {design}")

    table = read(TABLE)
    added = [r for r in library_rows(table, "libzanto_napi", "func") if r.startswith("zanto::")]
    added += [r for r in library_rows(table, "libzanto_napi", "weak") if "CallTiming" in r]
    listed = [code(r[0]) for r in doc_table(doc, "## What libzanto_napi adds to the design's exports")]
    if sorted(added) != sorted(listed):
        problems.append(f"{DOC} lists libzanto_napi's added exports as {sorted(listed)}; {TABLE} has {sorted(added)}")
    for row in library_rows(table, "libzanto_napi", "weak"):
        if f"`{row}`" not in doc and not row.startswith("guard variable for "):
            problems.append(f"{DOC} does not name libzanto_napi's weak export {row!r}")

    for p in problems:
        print(f"FAIL  {p}")
    if not problems:
        print(f"ok    {DOC}: JsCallContext's {len(fields)} fields in order, libzanto_napi's added exports")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
