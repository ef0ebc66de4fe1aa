#!/usr/bin/python3
"""The URL parser against Node's built-in WHATWG URL parser, measured in one run.

Usage: url_ratio.py BUILD_DIR

Both sides do the same work: the typical address parsed and serialised, and every
case of the conformance data parsed against its base given as text and serialised.
The two sides take turns, three times, and each figure is the best round of all, so
that other load on the machine weighs on neither side alone. The ratio is ours over
Node's (goal <= 2x).
"""

import json
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GOAL = 2.0
DATA = ROOT / "tests" / "support" / "url_test_data" / "data" / "urltestdata.json"
OURS = {
    "typical address, parse + href": "parse_and_serialise_typical",
    "conformance set, parse + href": "parse_all_base_text_and_href",
}


def ours(build):
    exe = Path(build) / "bench" / "url" / "bench_url"
    names = "|".join(OURS.values())
    out = subprocess.run([str(exe), f"--benchmark_filter=^({names})$", "--benchmark_repetitions=3",
                          "--benchmark_min_time=0.3", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    best = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        ns = run["per_url"] * 1e9 if "per_url" in run else run["real_time"]
        best[run["run_name"]] = min(best.get(run["run_name"], float("inf")), ns)
    return best


def reference():
    out = subprocess.run(["node", str(ROOT / "bench" / "url" / "reference.mjs"), str(DATA)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


TURNS = 3


def main():
    mine, theirs = {}, {}
    for _ in range(TURNS):
        for name, ns in ours(sys.argv[1]).items():
            mine[name] = min(mine.get(name, float("inf")), ns)
        ref = reference()
        for name, key in (("parse_and_serialise_typical", "typical_ns"),
                          ("parse_all_base_text_and_href", "conformance_ns")):
            theirs[name] = min(theirs.get(name, float("inf")), ref[key])
    print(f"-- URL parser against Node {ref['node']}'s URL (ns per URL, best of {TURNS} turns)")
    for label, name in OURS.items():
        ratio = mine[name] / theirs[name]
        verdict = "ok" if ratio <= GOAL else "OVER GOAL"
        print(f"{label}: {mine[name]:.0f} ns vs {theirs[name]:.0f} ns, "
              f"ratio {ratio:.2f}x (goal <= {GOAL}x) {verdict}")


if __name__ == "__main__":
    main()
