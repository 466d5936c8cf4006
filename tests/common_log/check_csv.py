#!/usr/bin/env python3
"""Reads an event-log file with Python's csv module.

usage: check_csv.py FILE DELIMITER HEADER_LINES
Prints one JSON object: {"rows": n, "bad": [...], "texts": [...]} where every data row must
have exactly 7 fields; texts are the 7th fields in file order.
"""
import csv
import json
import sys

path, delim, header_lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
if delim == "\\t":
    delim = "\t"
rows, bad, texts = 0, [], []
with open(path, encoding="cp1251", newline="") as f:
    reader = csv.reader(f, delimiter=delim, strict=True)
    for i, row in enumerate(reader):
        if i < header_lines:
            continue
        rows += 1
        if len(row) != 7:
            bad.append(row)
        else:
            texts.append(row[6])
print(json.dumps({"rows": rows, "bad": bad[:5], "texts": texts}))
