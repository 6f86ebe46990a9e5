#!/usr/bin/env python3
"""End-to-end tests of a quilldex program, whatever host it was built for.

Each case lays out a scratch area, runs the program in it with relative
DOS paths, and compares standard output, the exit status and every file
byte for byte. The same cases run against the Linux binary and against
quilldex.exe under Wine, so both must behave exactly alike.

    run_e2e.py PROGRAM [ARGUMENT...]      e.g. run_e2e.py wine quilldex.exe
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

M = b"\xae"
BANNER = b"Quilldex by Tamblewick.\n"
FMS42 = b"=" * 78 + b"\r\n"
T1991 = 668355600  # 1991-03-07 14:20:00 UTC
USAGE = (b"\nUsage: QUILLDEX <options>\n"
         b"Where <options> can be any of the following:\n"
         b"  -AREA path          where path is the path to the FILES.BBS.\n"
         b"  -FMS  pathname cat  where pathname is your RBBS FMS directory.\n"
         b"                            and cat is an FMS category code.\n"
         b"  -DIR  pathname      where pathname is a non-FMS RBBS directory.\n"
         b"  -CURRENT            to use the current date instead of the file date\n"
         b"  -KEEP               to keep FILES.BBS, with the files added marked\n"
         b"  -MISSING            to delete missing files from FILES.BBS\n"
         b"The AREA option is required.  All options may begin with either a\n"
         b"'-' or '/' and may be abbreviated with a single letter.\n")

LISTING = (b"  Header line\r\n"
           b"GAME.ZIP     A maze game\r\n"
           b"             follow line\r\n"
           b"GONE.ZIP     Not uploaded\r\n"
           b"             gone's follow\r\n"
           b"OLD.ZIP      Done before" + M + b"\r\n"
           b"LOWER.ZIP    Lower case on disk\r\n")
FILES = {"GAME.ZIP": b"g" * 100, "lower.zip": b"l" * 7}

GAME_FMS = b"GAME.ZIP          100  03-07-91  A maze game" + b" " * 31 + b"UT \r\n"
LOWER_FMS = b"LOWER.ZIP           7  03-07-91  Lower case on disk" + b" " * 24 + b"UT \r\n"
GAME_DIR = b"GAME.ZIP          100  03-07-91  A maze game\r\n"
LOWER_DIR = b"LOWER.ZIP           7  03-07-91  Lower case on disk\r\n"

OPENED = (b"Processing area area\nWriting FMS directory area\\FMS.DIR using category UT\n"
          b"Writing to directory area\\DIR.TXT\n")
DIRS = ["-F", "area\\FMS.DIR", "ut", "-D", "area\\DIR.TXT"]

# name, files (relative to the area), arguments, status, stdout, files after
CASES = [
    ("no options", {}, [], 1, BANNER + b"The 'Area' parameter must be specified.\n" + USAGE, None),
    ("an invalid word", {}, ["/?"], 1, BANNER + b"Invalid argument: /?.\n" + USAGE, None),
    ("a missing listing", {}, ["-A", "nowhere"], 1,
     BANNER + b"File not found: nowhere\\FILES.BBS.\n", None),
    ("a bad FMS width", {"FILES.BBS": b"", "FMS.DIR": b"x" * 20 + b"\r\n"},
     ["-A", "area", "-F", "area\\FMS.DIR", "x"], 1,
     BANNER + b"Processing area area\nFMS file has an invalid description length of -16.\n", None),
    ("a missing file leaves FILES.BBS as it was",
     dict(FILES, **{"FILES.BBS": LISTING, "FMS.DIR": FMS42}), ["-A", "area"] + DIRS, 255,
     BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n",
     {"FILES.BBS": LISTING, "FMS.DIR": FMS42 + GAME_FMS + LOWER_FMS, "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("-KEEP marks and keeps every line",
     dict(FILES, **{"FILES.BBS": LISTING, "FMS.DIR": FMS42}), ["-A", "area"] + DIRS + ["-K"], 255,
     BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n",
     {"FILES.BBS": LISTING.replace(b"maze game\r", b"maze game" + M + b"\r")
                         .replace(b"on disk\r", b"on disk" + M + b"\r"),
      "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("-KEEP -MISSING drops the missing entry and its follow lines",
     dict(FILES, **{"FILES.BBS": LISTING, "FMS.DIR": FMS42}), ["-A", "area"] + DIRS + ["-K", "-M"],
     255, BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n",
     {"FILES.BBS": b"  Header line\r\nGAME.ZIP     A maze game" + M + b"\r\n"
                   b"             follow line\r\nOLD.ZIP      Done before" + M + b"\r\n"
                   b"LOWER.ZIP    Lower case on disk" + M + b"\r\n",
      "FMS.DIR": FMS42 + GAME_FMS + LOWER_FMS, "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("every file present empties FILES.BBS",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game\nLOWER.ZIP\x1aGONE.ZIP"}),
     ["/area", "area", "/dir", "area\\DIR.TXT"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n2 files added.\n\n",
     {"FILES.BBS": b"", "DIR.TXT": GAME_DIR + b"LOWER.ZIP           7  03-07-91  \r\n"}),
    ("bare line feeds and an unterminated entry come back as CR LF",
     dict(FILES, **{"FILES.BBS": b" top\nGAME.ZIP     A maze game"}), ["-A", "area", "-K"], 0,
     BANNER + b"Processing area area\n1 files added.\n\n",
     {"FILES.BBS": b" top\r\nGAME.ZIP     A maze game" + M + b"\r\n"}),
    ("a second run adds nothing",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game" + M + b"\r\n"}),
     ["-A", "area", "-D", "area\\DIR.TXT", "-K"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\nNo new files added.\n\n",
     {"FILES.BBS": b"GAME.ZIP     A maze game" + M + b"\r\n", "DIR.TXT": b""}),
]


def lay_out(root, files):
    area = os.path.join(root, "area")
    os.makedirs(area)
    for name, data in files.items():
        path = os.path.join(area, name)
        with open(path, "wb") as out:
            out.write(data)
        os.utime(path, (T1991, T1991))


def run_case(program, case):
    name, files, args, status, stdout, after = case
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    try:
        lay_out(root, files)
        result = subprocess.run(program + args, cwd=root, capture_output=True, timeout=120)
        problems = []
        if result.returncode != status:
            problems.append(f"exit status {result.returncode}, wanted {status}")
        if result.stdout != stdout:
            problems.append(f"stdout {result.stdout!r},\n  wanted {stdout!r}")
        for file, data in (after or {}).items():
            path = os.path.join(root, "area", file)
            got = open(path, "rb").read() if os.path.exists(path) else None
            if got != data:
                problems.append(f"{file} holds {got!r},\n  wanted {data!r}")
        left = set(os.listdir(os.path.join(root, "area"))) - set(files) - set(after or {})
        if left:
            problems.append(f"left behind: {sorted(left)}")
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    # The cases run in scratch directories, so paths to programs are made absolute.
    program = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[1:]]
    if not program:
        sys.exit(__doc__)
    failed = 0
    for case in CASES:
        problems = run_case(program, case)
        print(("FAIL " if problems else "ok   ") + case[0])
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    print(f"{len(CASES) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
