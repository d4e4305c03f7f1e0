#!/usr/bin/env python3
"""Lists the tests that did not run in one or more CTest JUnit reports.

    skipped_tests.py REPORT.xml...

Prints every test that was skipped or not run, with the reason the test gave.
When the CI environment variable is set, a test that did not run fails the
check unless tests/skips-allowed.txt names it, with the reason it cannot run
on CI's machine ("<test name>  <reason>" a line; # starts a comment).
"""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
ALLOWED = ROOT / "tests" / "skips-allowed.txt"


def allowed_skips(path):
    """The allowed test names and their reasons; a line without a reason is an error."""
    allowed, problems = {}, []
    if not path.exists():
        return allowed, problems
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        name, _, reason = line.partition(" ")
        if not reason.strip():
            problems.append(f"{path.name}:{number}: {name} gives no reason")
        allowed[name] = reason.strip()
    return allowed, problems


def skip_reason(output):
    """What GoogleTest printed after "Skipped", else a short note."""
    match = re.search(r": Skipped\n(.*?)(?:\n\n|\n\[  SKIPPED \]|$)", output, re.S)
    if match and match.group(1).strip():
        return " ".join(match.group(1).split())
    return "did not run"


def skipped_tests(report):
    """(name, reason) of each test that was not run in one JUnit report."""
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            found.append((case.get("name", "?"), skip_reason(case.findtext("system-out") or "")))
    return found


def main(reports):
    in_ci = bool(os.environ.get("CI"))
    allowed, problems = allowed_skips(ALLOWED)
    skipped = []
    for report in reports:
        if not Path(report).exists():
            problems.append(f"{report}: no test report")
            continue
        skipped += [(report, name, reason) for name, reason in skipped_tests(report)]

    print(f"== skipped tests: {len(skipped)}")
    for report, name, reason in skipped:
        note = " (allowed)" if name in allowed else ""
        print(f"  {name}: {reason}{note}")
    refused = sorted({name for _, name, _ in skipped if name not in allowed})
    if in_ci and refused:
        problems.append(f"{len(refused)} skipped test(s) not in {ALLOWED.relative_to(ROOT)}: " + ", ".join(refused))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
