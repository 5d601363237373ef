#!/usr/bin/env python3
"""Prints why each test of a build's last ctest run was skipped, as the test
said it (GoogleTest's GTEST_SKIP message), beside ctest's bare "(Skipped)".

    skip_reasons.py BUILD
"""
import re
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
try:
    with open(f"{build}/Testing/Temporary/LastTest.log", encoding="utf-8", errors="replace") as log:
        text = log.read()
except OSError:
    sys.exit(0)  # no run to read
# GoogleTest prints "<file>:<line>: Skipped", the message, then "[  SKIPPED ] <test>".
for reason, name in re.findall(r"^\S+:\d+: Skipped\n(.*?)\n\[  SKIPPED \] (\S+) \(", text, re.M | re.S):
    print(f"skipped {name}: {reason.strip()}")
