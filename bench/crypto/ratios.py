#!/usr/bin/env python3
"""Module/openssl time ratios from the JSON output of bench_crypto:
   bench_crypto --benchmark_format=json > out.json && python3 ratios.py out.json"""
import json
import sys

runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("run_type", "iteration") == "iteration"}
print("%-10s %10s %12s %12s %8s" % ("operation", "size", "module ms", "openssl ms", "ratio"))
for name, t in sorted(runs.items()):
    if not name.startswith("BM_Module_") or "/" not in name:
        continue
    op, size = name[len("BM_Module_"):].split("/")
    other = runs.get("BM_Openssl_%s/%s" % (op, size))
    if other:
        print("%-10s %10s %12.2f %12.2f %8.2f" % (op, size, t, other, t / other))
for name, t in runs.items():
    if name.startswith("BM_Module_Init"):
        print("CCA_init latency: %.2f ms" % t)
