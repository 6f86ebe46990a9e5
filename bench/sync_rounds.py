#!/usr/bin/env python3
"""Counts the sync rounds and sync calls of a nightly run.

Runs the benchmark's build of quilldex on a nightly area (FMS and DIR files,
with and without -KEEP) under strace, twice each: the first run makes the
journals, the second finds them made, as every later night does. A round is
a run of sync calls (fsync, fdatasync, and the sync_file_range calls that
start the writes they wait for) with no other traced call between them: the
files of a round reach the disk together, and the next round waits for them.

    python3 bench/sync_rounds.py             # 10 entries
    python3 bench/sync_rounds.py --entries 100
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the benchmark's areas and commands)

SYNCS = ("fsync(", "fdatasync(")
TRACED = "fsync,fdatasync,sync_file_range,openat,write,pwrite64,ftruncate,fallocate"


def trace(cmd):
    """The traced calls of one run, one a line."""
    out = subprocess.run(["strace", "-f", "-e", f"trace={TRACED}", "-o", "/dev/stderr"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    return [l for l in out.splitlines() if "(" in l and "+++" not in l and "---" not in l]


def count(lines):
    """Rounds, fsync and fdatasync calls, sync_file_range calls."""
    rounds = syncs = ranges = 0
    in_round = False
    for line in lines:
        call = line.split(None, 1)[-1]
        if call.startswith(SYNCS):
            syncs += 1
        elif call.startswith("sync_file_range("):
            ranges += 1
        else:
            in_round = False
            continue
        if not in_round:
            rounds += 1
            in_round = True
    return rounds, syncs, ranges


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--entries", type=int, default=10)
    parser.add_argument("--work", default="/tmp/quilldex-sync-rounds")
    args = parser.parse_args()
    bench.build()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    print("| mode | run | rounds | fsync+fdatasync | sync_file_range |")
    print("|---|---|---|---|---|")
    for mode, options in (("no -KEEP", []), ("-KEEP", ["-KEEP"])):
        area = bench.area_for(args.work, args.entries, "present")
        for name in os.listdir(area):
            if name.endswith(".QDL"):
                os.remove(os.path.join(area, name))
        for run in ("first", "later"):
            bench.reset(area)
            rounds, syncs, ranges = count(trace(bench.command("quilldex", area, options, [])))
            print(f"| {mode} | {run} | {rounds} | {syncs} | {ranges} |", flush=True)


if __name__ == "__main__":
    main()
