#!/usr/bin/env python3
"""Puts a real run's output of the main job into README.md (steps 1 to 4
and 20 on) and docs/main-job.md (all of it): the code blocks after the
"<!-- main job output -->" lines.

    scripts/run_demo.sh | tee /tmp/run_demo.out
    python3 scripts/sample_output.py /tmp/run_demo.out
"""
import os
import sys

MARK = "<!-- main job output -->"


def put(path, lines):
    with open(path) as f:
        text = f.read().split("\n")
    at = text.index(MARK)
    if text[at + 1] != "```":
        raise SystemExit("%s: no code block after the marker" % path)
    end = text.index("```", at + 2)
    text[at + 2:end] = lines
    with open(path, "w") as f:
        f.write("\n".join(text))


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: scripts/sample_output.py RUN_OUTPUT")
    with open(sys.argv[1]) as f:
        out = f.read().rstrip("\n").split("\n")
    if not out[-1].startswith("demo: OK"):
        raise SystemExit("%s: not the output of a run that passed" % sys.argv[1])
    first = next(i for i, l in enumerate(out) if l.startswith(" 5. "))
    last = next(i for i, l in enumerate(out) if l.startswith("20. "))
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    put(os.path.join(top, "docs", "main-job.md"), out)
    put(os.path.join(top, "README.md"),
        out[:first] + ["  ... steps 5 to 19 (the whole run is in docs/main-job.md) ..."] + out[last:])


main()
