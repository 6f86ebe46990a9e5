#!/usr/bin/env python3
"""Benchmarks quilldex against the baseline on synthetic areas.

Builds the benchmark preset, generates areas of N entries, runs quilldex and
the baseline alternately in each mode, checks that both leave the same
files, and prints a table: wall time, entries per second, system calls per
entry (strace -c -f), peak resident memory, and the ratio to the baseline.
Then the nightly sizes (10 and 100 entries) against the baseline with a
sync of each file it changes, with the sync calls of each run; then
-NODUPES on an FMS file of 10^6 records against one read of that file, with
the file in the page cache and out of it; then -UNLISTED on an area of
10^6 files against one listing of its folder; then the peak memory of two
listings that try to make it grow.

    python3 bench/bench.py                  # N = 10^4, 10^5, 10^6
    python3 bench/bench.py --sizes 1000     # a quick smoke run
    python3 bench/bench.py --nodupes-only   # the -NODUPES rows alone
    python3 bench/bench.py --unlisted-only --unlisted-order both  # the -UNLISTED rows alone
"""
import argparse
import os
import platform
import random
import shutil
import stat
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
QUILLDEX = os.path.join(BUILD, "quilldex")
BASELINE = os.path.join(BUILD, "bench", "baseline")
GENERATE = os.path.join(BUILD, "bench", "generate_area")

# mode name, area kind, quilldex options after the directory files, the
# baseline's own flags for the same work
MODES = [
    ("no -KEEP, all present", "present", [], []),
    ("-KEEP, FMS and DIR", "present", ["-KEEP"], []),
    ("50% missing, -KEEP -MISSING", "half", ["-KEEP", "-MISSING"], []),
    ("-KEEP -CURRENT", "present", ["-KEEP", "-CURRENT"], ["-C"]),
    ("90% missing, -KEEP -MISSING", "ninety", ["-KEEP", "-MISSING"], []),
    ("90% missing, no -KEEP", "ninety", [], []),
    ("every file in mixed case on disk, -KEEP", "mixed", ["-KEEP"], ["-X"]),
    ("10 KiB descriptions, -KEEP (N/10 entries)", "wide", ["-KEEP"], []),
    ("steady night: 10 new entries, -KEEP", "steady", ["-KEEP"], []),
    ("N mixed-case files, a 10-entry listing, -KEEP", "bigdir", ["-KEEP"], ["-X"]),
    # At most 10^4 entries: each one a ZIP archive on disk.
    ("undescribed ZIP uploads with a FILE_ID.DIZ, -ID -KEEP", "diz", ["-ID", "-KEEP"], ["-Z"]),
    # The 20% of follow lines the areas hold continue their entries.
    ("20% continuation lines, -EXTENDED -KEEP", "present", ["-EXTENDED", "-KEEP"], []),
]
MOST_ARCHIVES = 10000

# The nightly runs: entries, mode name, quilldex options; the floor syncs
# each file it changes once (-S).
NIGHTLY = [
    (10, "no -KEEP", []),
    (10, "-KEEP", ["-KEEP"]),
    (100, "no -KEEP", []),
    (100, "-KEEP", ["-KEEP"]),
]

# generate_area's arguments after DIR for each kind: entries, missing%,
# lower%, seed, mixed%, description length, new entries, extra files.
def generator_args(kind, n):
    return {
        "present": [n, 0, 1, n, 0, 0, -1, 0],
        "half": [n, 50, 1, n, 0, 0, -1, 0],
        "ninety": [n, 90, 1, n, 0, 0, -1, 0],
        "mixed": [n, 0, 0, n, 100, 0, -1, 0],
        "wide": [max(n // 10, 1), 0, 1, n, 0, 10240, -1, 0],
        "steady": [n, 0, 1, n, 0, 0, 10, 0],
        "bigdir": [10, 0, 0, n, 100, 0, -1, n],
        "diz": [n, 0, 0, n, 0, 0, -1, 0, 1],
    }[kind]


def build():
    for step in (["cmake", "--preset", "bench"], ["cmake", "--build", "--preset", "bench"]):
        subprocess.run(step, cwd=ROOT, check=True, stdout=subprocess.DEVNULL)


def area_for(work, n, kind):
    path = os.path.join(work, f"{kind}-{n}")
    if not os.path.exists(os.path.join(path, "FILES.ORG")):
        shutil.rmtree(path, ignore_errors=True)
        subprocess.run([GENERATE, path] + [str(a) for a in generator_args(kind, n)], check=True)
    return path


def reset(area):
    shutil.copyfile(os.path.join(area, "FILES.ORG"), os.path.join(area, "FILES.BBS"))
    shutil.copyfile(os.path.join(area, "FMS.ORG"), os.path.join(area, "FMS.DIR"))
    # The DIR file exists, empty, as a board's directory file does; creating
    # a new one costs quilldex one read of the area's directory, to be sure
    # that no other spelling of its name exists there.
    open(os.path.join(area, "DIR.TXT"), "wb").close()
    if os.path.exists(os.path.join(area, "FILES.BBS.new")):
        os.remove(os.path.join(area, "FILES.BBS.new"))
    # On the disk before the run, as a board's files written hours before a
    # nightly run are: neither program then pays for bytes it never wrote.
    for name in ("FILES.BBS", "FMS.DIR", "DIR.TXT"):
        fd = os.open(os.path.join(area, name), os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def command(program, area, options, baseline_flags):
    fms, dirfile = os.path.join(area, "FMS.DIR"), os.path.join(area, "DIR.TXT")
    if program == "quilldex":
        return [QUILLDEX, "-AREA", area, "-FMS", fms, "ut", "-DIR", dirfile] + options
    short = {"-KEEP": "-K", "-MISSING": "-M", "-CURRENT": "-C", "-ID": "-Z", "-EXTENDED": "-E"}
    return [BASELINE, area, fms, dirfile] + [short[o] for o in options if o in short] + \
        [f for f in baseline_flags if f not in ("-C", "-Z")]


def timed(cmd):
    """Wall seconds of one run."""
    start = time.perf_counter()
    code = subprocess.run(cmd, stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if code not in (0, 255):
        sys.exit(f"{cmd[0]} failed with status {code}")
    return elapsed


def peak_rss(cmd):
    """Peak resident KiB of one run, as GNU time reports it."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    return int(out.strip().splitlines()[-1])


def syscalls(cmd):
    if shutil.which("strace") is None:
        return float("nan")
    out = subprocess.run(["strace", "-c", "-f", "-o", "/dev/stderr"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    total = [l for l in out.splitlines() if l.strip().endswith("total")]
    fields = total[-1].split() if total else []
    # "% time, seconds, usecs/call, calls, errors, syscall": the fourth column.
    return int(fields[3]) if len(fields) > 3 else float("nan")


def sync_calls(cmd):
    """fsync and fdatasync calls of one run."""
    out = subprocess.run(["strace", "-f", "-e", "trace=fsync,fdatasync", "-o", "/dev/stderr"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    return sum(1 for l in out.splitlines() if "fsync(" in l or "fdatasync(" in l)


def snapshot(area):
    return {name: open(os.path.join(area, name), "rb").read()
            for name in ("FILES.BBS", "FMS.DIR", "DIR.TXT")}


def alternate(area, options, flags, repeats, what):
    """Median seconds of quilldex and the baseline, run in turns on the same
    area; both must leave the same files."""
    times = {"quilldex": [], "baseline": []}
    outputs = {}
    for _ in range(repeats):
        for program in ("baseline", "quilldex"):
            reset(area)
            times[program].append(timed(command(program, area, options, flags)))
            outputs[program] = snapshot(area)
    if outputs["quilldex"] != outputs["baseline"]:
        sys.exit(f"quilldex and the baseline left different files ({what})")
    return statistics.median(times["quilldex"]), statistics.median(times["baseline"])


def measure(work, n, repeats):
    rows = []
    for mode, kind, options, flags in MODES:
        if kind == "diz" and n > MOST_ARCHIVES:
            continue
        area = area_for(work, n, kind)
        q, b = alternate(area, options, flags, repeats, f"{mode}, N={n}")
        rss = {}
        calls = {}
        for program in ("quilldex", "baseline"):
            reset(area)
            calls[program] = syscalls(command(program, area, options, flags))
            reset(area)
            rss[program] = peak_rss(command(program, area, options, flags))
        rows.append({"n": n, "mode": mode, "q": q, "b": b, "ratio": q / b, "rate": n / q,
                     "calls_q": calls["quilldex"] / n, "calls_b": calls["baseline"] / n,
                     "rss": rss["quilldex"], "rss_b": rss["baseline"]})
    return rows


def nightly(work, repeats):
    """Small runs against the synced floor: the cost of the journal."""
    rows = []
    for n, mode, options in NIGHTLY:
        area = area_for(work, n, "present")
        flags = ["-S"]
        q, b = alternate(area, options, flags, repeats, f"nightly {mode}, N={n}")
        syncs = {}
        for program in ("quilldex", "baseline"):
            reset(area)
            syncs[program] = sync_calls(command(program, area, options, flags))
        rows.append((n, mode, q, b, q / b, syncs["quilldex"], syncs["baseline"]))
    return rows


def memory(work, megabytes):
    """Peak resident KiB of -KEEP runs on a bare-LF listing of `megabytes`,
    and on a listing another program appends to as fast as it can."""
    area = os.path.join(work, "memory")
    shutil.rmtree(area, ignore_errors=True)
    os.makedirs(area)
    open(os.path.join(area, "F0000001.ZIP"), "wb").close()
    line = b"F0000001.ZIP  an upload described in a listing of bare line feeds\n"
    with open(os.path.join(area, "FILES.BBS"), "wb") as f:
        block = line * 16384
        for _ in range(megabytes * 1024 * 1024 // len(block)):
            f.write(block)
    size = os.path.getsize(os.path.join(area, "FILES.BBS"))
    cmd = [QUILLDEX, "-AREA", area, "-KEEP"]
    rows = [(f"{size / 1e6:.0f} MB of bare-LF lines, -KEEP", peak_rss(cmd))]
    with open(os.path.join(area, "FILES.BBS"), "wb") as f:
        f.write(line)
    flood = subprocess.Popen(["sh", "-c", f"exec yes 'A line appended by a flood' >> '{area}/FILES.BBS'"])
    try:
        rows.append(("a listing appended to as fast as `yes` writes, -KEEP", peak_rss(cmd)))
    finally:
        flood.kill()
        flood.wait()
    shutil.rmtree(area, ignore_errors=True)
    # An area of 400,000 files whose 250-byte names no entry can match, and
    # a missing entry, for which the run reads the whole folder.
    os.makedirs(area)
    tail = "n" * 240
    for i in range(400000):
        open(os.path.join(area, f"{1000000 + i}{tail}"), "wb").close()
    with open(os.path.join(area, "FILES.BBS"), "wb") as f:
        f.write(b"NOPE.ZIP     not here\r\n")
    rows.append(("400,000 files with 250-byte names, a missing entry",
                 peak_rss([QUILLDEX, "-AREA", area])))
    shutil.rmtree(area, ignore_errors=True)
    return rows


def evict(path):
    """Drops the file's pages from the page cache, as a nightly run over a
    board's large FMS file written hours before meets it: synced first, its
    pages are clean, and the kernel drops clean pages on this advice
    without root."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def write_old_fms(fms, records, size_of, each=None, order=None):
    """An FMS file of width 42 holding `records` old uploads R0000000.ZIP
    on, the i-th of size size_of(i); each(name) is called for each. The
    records come in the order of the indices `order` gives, by default
    that of their names."""
    width = 42
    with open(fms, "wb") as f:
        f.write(b"=" * (width + 36) + b"\r\n")
        chunk = []
        for i in range(records) if order is None else order:
            name = f"R{i:07d}.ZIP"
            chunk.append(f"{name:<13}{size_of(i):>8}  03-07-91  {'an old upload':<{width}}UT \r\n")
            if each is not None:
                each(name)
            if len(chunk) == 65536:
                f.write("".join(chunk).encode())
                chunk = []
        f.write("".join(chunk).encode())


def nodupes(work, records, repeats):
    """-NODUPES on an FMS file of `records` records against reading that
    file once, first with the file in the page cache, then with it out of
    the cache before each measured run and read: for each, seconds of the
    run, of the same run without -NODUPES and of the read (medians); and
    the -NODUPES run's peak resident KiB."""
    area = os.path.join(work, "nodupes")
    shutil.rmtree(area, ignore_errors=True)
    os.makedirs(area)
    fms = os.path.join(area, "FMS.DIR")
    write_old_fms(fms, records, lambda i: i % 99999999)
    listing = b"R0000007.ZIP an old name\r\nNEWONE.ZIP   a new upload\r\n"
    open(os.path.join(area, "R0000007.ZIP"), "wb").close()
    open(os.path.join(area, "NEWONE.ZIP"), "wb").close()
    original = open(fms, "rb").read()

    def read_once(cold):
        if cold:
            evict(fms)
        start = time.perf_counter()
        with open(fms, "rb") as f:
            while f.read(1 << 20):
                pass
        return time.perf_counter() - start

    def one_run(options, cold):
        with open(os.path.join(area, "FILES.BBS"), "wb") as f:
            f.write(listing)
        with open(fms, "wb") as f:
            f.write(original)
        # On the disk before the run, as a board's files written hours
        # before are.
        for name in ("FILES.BBS", "FMS.DIR"):
            fd = os.open(os.path.join(area, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        if cold:
            evict(fms)
        return timed([QUILLDEX, "-AREA", area, "-FMS", fms, "ut", "-KEEP"] + options)

    rows = {}
    for cold in (False, True):
        # Alternated, so that a change in the machine's load meets all three.
        runs, plain, reads = [], [], []
        for _ in range(repeats):
            runs.append(one_run(["-NODUPES"], cold))
            plain.append(one_run([], cold))
            reads.append(read_once(cold))
        rows[cold] = (statistics.median(runs), statistics.median(plain), statistics.median(reads))
    with open(os.path.join(area, "FILES.BBS"), "wb") as f:
        f.write(listing)
    rss = peak_rss([QUILLDEX, "-AREA", area, "-FMS", fms, "ut", "-NODUPES", "-KEEP"])
    shutil.rmtree(area, ignore_errors=True)
    return rows, rss


def unlisted(work, files, repeats, shuffled):
    """-UNLISTED on an area of `files` files that the FMS file records
    already, a board's area after years, and three new files no entry
    names, against the same run without -UNLISTED and one listing of the
    folder (the baseline's -L): seconds of each, and the run's peak
    resident KiB. `shuffled`: the FMS file records the names in an order
    unrelated to theirs, as a board records uploads as they come (the same
    order each time); otherwise in the order of their names."""
    area = os.path.join(work, "unlisted")
    shutil.rmtree(area, ignore_errors=True)
    os.makedirs(area)
    fms = os.path.join(area, "FMS.DIR")
    order = None
    if shuffled:
        order = list(range(files))
        random.Random(1991).shuffle(order)
    # One call a file: the run looks at no file it finds recorded.
    write_old_fms(fms, files, lambda i: 1,
                  lambda name: os.mknod(os.path.join(area, name), 0o644 | stat.S_IFREG), order)
    # Older than the ten seconds an upload takes to settle.
    years_ago = time.time() - 3 * 365 * 86400
    for name in ("LISTED.ZIP", "NEW1.ZIP", "new2.zip", "New3.Zip"):
        with open(os.path.join(area, name), "wb") as f:
            f.write(b"x")
        os.utime(os.path.join(area, name), (years_ago, years_ago))
    listing = b"LISTED.ZIP   a new upload\r\n"
    original = open(fms, "rb").read()

    def prepare():
        with open(os.path.join(area, "FILES.BBS"), "wb") as f:
            f.write(listing)
        with open(fms, "wb") as f:
            f.write(original)
        for name in ("FILES.BBS", "FMS.DIR"):
            fd = os.open(os.path.join(area, name), os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)

    def one_run(options):
        prepare()
        return timed([QUILLDEX, "-AREA", area, "-FMS", fms, "ut"] + options)

    runs, plain, lists = [], [], []
    for _ in range(repeats):
        runs.append(one_run(["-UNLISTED"]))
        plain.append(one_run([]))
        lists.append(timed([BASELINE, "-L", area]))
    prepare()
    rss = peak_rss([QUILLDEX, "-AREA", area, "-FMS", fms, "ut", "-UNLISTED"])
    shutil.rmtree(area, ignore_errors=True)
    return statistics.median(runs), statistics.median(plain), statistics.median(lists), rss


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--work", default="/tmp/quilldex-bench")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--nightly-repeats", type=int, default=41)
    parser.add_argument("--memory-mb", type=int, default=300,
                        help="size of the bare-LF listing; 0 leaves the memory figures out")
    parser.add_argument("--nodupes-records", type=int, default=1000000,
                        help="records of the FMS file -NODUPES reads; 0 leaves the row out")
    parser.add_argument("--unlisted-files", type=int, default=1000000,
                        help="files of the area -UNLISTED lists; 0 leaves the row out")
    parser.add_argument("--unlisted-order", choices=("shuffled", "sorted", "both"),
                        default="shuffled",
                        help="the order in which the -UNLISTED row's FMS file records its "
                        "names: shuffled, as a board records uploads as they come (the "
                        "default), in the order of the names, or a row of each")
    parser.add_argument("--nodupes-only", action="store_true",
                        help="only the -NODUPES rows")
    parser.add_argument("--quilldex", default=None,
                        help="the quilldex binary to measure (the benchmark build's by default), "
                             "to set a build before a change beside one after it")
    parser.add_argument("--unlisted-only", action="store_true",
                        help="only the -UNLISTED rows")
    args = parser.parse_args()
    build()
    if args.quilldex:
        global QUILLDEX
        QUILLDEX = os.path.abspath(args.quilldex)
    print(f"quilldex: {QUILLDEX}; load average as the run begins: "
          f"{', '.join(f'{x:.2f}' for x in os.getloadavg())}")
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"machine: {platform.processor() or platform.machine()}, {os.cpu_count()} cores, "
          f"{platform.system()} {platform.release()}")
    if not args.nodupes_only and not args.unlisted_only:
        print()
        print("| N | mode | quilldex s | baseline s | ratio | entries/s | syscalls/entry | "
              "baseline syscalls/entry | peak RSS KiB | baseline RSS KiB |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        peaks = {}
        for n in sizes:
            for row in measure(args.work, n, args.repeats if n < 1000000 else 3):
                peaks.setdefault(n, []).append(row["rss"])
                print(f"| {row['n']:,} | {row['mode']} | {row['q']:.3f} | {row['b']:.3f} | "
                      f"{row['ratio']:.2f} | {row['rate']:,.0f} | {row['calls_q']:.3f} | "
                      f"{row['calls_b']:.3f} | {row['rss']:,} | {row['rss_b']:,} |", flush=True)
        if len(sizes) > 1:
            small = min(peaks)
            large = max(peaks)
            print()
            print(f"peak RSS growth from N={small:,} to N={large:,}: "
                  f"{max(peaks[large]) - max(peaks[small]):,} KiB")
        print()
        print(f"load average before the nightly rows: {os.getloadavg()[0]:.2f}")
        print("| nightly N | mode | quilldex s | synced floor s | ratio | quilldex syncs/run | "
              "floor syncs/run |")
        print("|---|---|---|---|---|---|---|")
        for n, mode, q, b, ratio, sq, sb in nightly(args.work, args.nightly_repeats):
            print(f"| {n} | {mode} | {q:.4f} | {b:.4f} | {ratio:.2f} | {sq} | {sb} |", flush=True)
        print(f"load average after the nightly rows: {os.getloadavg()[0]:.2f}")
    if args.nodupes_records > 0 and not args.unlisted_only:
        print()
        print(f"load average before the -NODUPES row: {os.getloadavg()[0]:.2f}")
        print("| FMS records | the FMS file | -NODUPES run s | the run without it s | "
              "one read of the file s | the run over the read | what -NODUPES adds over the "
              "read | peak RSS KiB |")
        print("|---|---|---|---|---|---|---|---|")
        rows, rss = nodupes(args.work, args.nodupes_records, args.repeats)
        for cold, (q, p, r) in rows.items():
            where = "out of the page cache" if cold else "in the page cache"
            print(f"| {args.nodupes_records:,} | {where} | {q:.3f} | {p:.3f} | {r:.3f} | "
                  f"{q / r:.2f} | {(q - p) / r:.2f} | {rss:,} |", flush=True)
        print(f"load average after the -NODUPES row: {os.getloadavg()[0]:.2f}")
    if args.unlisted_files > 0 and not args.nodupes_only:
        print()
        print(f"load average before the -UNLISTED rows: {os.getloadavg()[0]:.2f}")
        print("| area files | the FMS file's names | -UNLISTED run s | the run without it s | "
              "one listing of the folder s | ratio of what -UNLISTED adds to the listing | "
              "peak RSS KiB |")
        print("|---|---|---|---|---|---|---|")
        orders = {"shuffled": [True], "sorted": [False], "both": [True, False]}
        for shuffled in orders[args.unlisted_order]:
            q, p, r, rss = unlisted(args.work, args.unlisted_files, args.repeats, shuffled)
            where = "shuffled" if shuffled else "in name order"
            print(f"| {args.unlisted_files:,} | {where} | {q:.3f} | {p:.3f} | {r:.3f} | "
                  f"{(q - p) / r:.2f} | {rss:,} |", flush=True)
        print(f"load average after the -UNLISTED rows: {os.getloadavg()[0]:.2f}")
    if args.memory_mb > 0 and not args.nodupes_only and not args.unlisted_only:
        print()
        print("| listing | peak RSS KiB |")
        print("|---|---|")
        for what, kib in memory(args.work, args.memory_mb):
            print(f"| {what} | {kib:,} |", flush=True)


if __name__ == "__main__":
    main()
