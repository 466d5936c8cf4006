#!/usr/bin/python3
"""Checks that a program linked as one image holds the functions of its hot list together at
the start of its text, and that the list still names the program's functions.

Usage: check_hot_layout.py PROGRAM LIST [MIN_SHARE]
MIN_SHARE: the least share of the list's names the program must have (default 0.8); below it
the list is out of date (scripts/hot_functions.py writes it anew).
"""
import subprocess
import sys


def text_section(program):
    """(start, size) of the program's .text."""
    out = subprocess.run(["readelf", "-SW", program], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 5 and fields[1] == ".text":
            return int(fields[3], 16), int(fields[5], 16)
    raise SystemExit("%s has no .text" % program)


def functions(program):
    """{name: (address, size)} of the program's defined functions with a size."""
    out = subprocess.run(["nm", "-S", "--defined-only", program], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            found.setdefault(fields[3], (int(fields[0], 16), int(fields[1], 16)))
    return found


def main():
    program, listed = sys.argv[1], sys.argv[2]
    min_share = float(sys.argv[3]) if len(sys.argv) > 3 else 0.8
    with open(listed) as f:
        names = [line.strip() for line in f if line.strip()]
    start, size = text_section(program)
    have = functions(program)
    hot = [have[n] for n in names if n in have]
    share = len(hot) / len(names) if names else 0.0
    end = max((a + s for a, s in hot), default=start) - start
    print("%s: %d of %d listed functions (%.0f%%), within the first %d of %d bytes of text"
          % (program, len(hot), len(names), 100 * share, end, size))
    ok = True
    if share < min_share:
        print("the list names too few of the program's functions: run scripts/hot_functions.py")
        ok = False
    if end > size // 2:
        print("the listed functions are spread over the text, not placed at its start")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
