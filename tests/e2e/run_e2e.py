#!/usr/bin/env python3
"""End-to-end tests of a quilldex program, whatever host it was built for.

Each case lays out a scratch area, runs the program in it with relative
DOS paths, and compares standard output, the exit status and every file
byte for byte. The same cases run against the Linux binary and against
quilldex.exe under Wine, so both must behave exactly alike.

    run_e2e.py [--cases-only] PROGRAM [ARGUMENT...]      e.g. run_e2e.py wine quilldex.exe

--cases-only leaves out the checks that take long (kills, runs sharing
files, a slow writer, a lock held for a minute): for an installed copy.
"""
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

M = b"\xae"
# In an expected set of files: a journal file that holds no plan.
IDLE = object()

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
# LISTING after a run that recorded GAME.ZIP and LOWER.ZIP.
MARKED = (LISTING.replace(b"maze game\r", b"maze game" + M + b"\r")
          .replace(b"on disk\r", b"on disk" + M + b"\r"))
FILES = {"GAME.ZIP": b"g" * 100, "lower.zip": b"l" * 7}

GAME_FMS = b"GAME.ZIP          100  03-07-91  A maze game" + b" " * 31 + b"UT \r\n"
LOWER_FMS = b"LOWER.ZIP           7  03-07-91  Lower case on disk" + b" " * 24 + b"UT \r\n"
GAME_DIR = b"GAME.ZIP          100  03-07-91  A maze game\r\n"
LOWER_DIR = b"LOWER.ZIP           7  03-07-91  Lower case on disk\r\n"

def fnv1a(data):
    h = 14695981039346656037
    for byte in data:
        h = ((h ^ byte) * 1099511628211) & (2**64 - 1)
    return h


def v2_journal():
    """A journal quilldex 0.2.0 left: its marker, a slot naming the run's
    intent (FILES.BBS emptied), checksummed as that version did."""
    u64 = lambda v: v.to_bytes(8, "little")
    intent = b"".join(u64(v) for v in (2049, 7654321, 26, 1, 0, 0, 0))
    slot = b"QDXJRNL1" + b"".join(u64(v) for v in (1, 1, 0, 272, len(intent), fnv1a(intent)))
    slot = slot.ljust(120, b"\0")
    return b"QUILLDEX JOURNAL" + slot + u64(fnv1a(slot)) + b"\0" * 128 + intent


V2_JOURNAL = v2_journal()


OPENED = (b"Processing area area\nWriting FMS directory area\\FMS.DIR using category UT\n"
          b"Writing to directory area\\DIR.TXT\n")
DIRS = ["-F", "area\\FMS.DIR", "ut", "-D", "area\\DIR.TXT"]

# Byte copies of files real boards wrote (see tests/data/rbbs/SOURCES.md).
BOARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "rbbs")


def board_file(name):
    with open(os.path.join(BOARD, name), "rb") as f:
        return f.read()


SHIPPED_FMS = board_file("FMS.DIR")  # width 45, ends in CR LF and a Ctrl-Z
SHIPPED_DIR = board_file("99.DIR")   # ends in CR LF and a Ctrl-Z
GAME_FMS45 = b"GAME.ZIP          100  03-07-91  A maze game" + b" " * 34 + b"GMT\r\n"
BOARD_OPENED = (b"Processing area area\nWriting FMS directory area\\FMS.DIR using category GMT\n"
                b"Writing to directory area\\99.DIR\n")
BOARD_ARGS = ["-A", "area", "-F", "area\\FMS.DIR", "gmt", "-D", "area\\99.DIR"]
ONE_GAME = {"GAME.ZIP": b"g" * 100, "FILES.BBS": b"GAME.ZIP     A maze game\r\n"}



def zip_with_diz(diz):
    """A ZIP archive holding FILE_ID.DIZ, deflated, the same bytes every time."""
    import io
    import zipfile
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("README.TXT", (1991, 3, 7, 14, 20, 0)), b"read me\r\n")
        info = zipfile.ZipInfo("FILE_ID.DIZ", (1991, 3, 7, 14, 20, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, diz)
    return out.getvalue()


DIZ_ZIP = zip_with_diz(b"  QUILL v1.0 \xb0 a maze game\r\n\tfor DOS\x07 and OS/2   \r\n")

# name, files (relative to the area), arguments, status, stdout, files after
CASES = [
    ("the shipped FMS.DIR and 99.DIR take records over their Ctrl-Z",
     dict(ONE_GAME, **{"FMS.DIR": SHIPPED_FMS, "99.DIR": SHIPPED_DIR}), BOARD_ARGS, 0,
     BANNER + BOARD_OPENED + b"1 files added.\n\n",
     {"FMS.DIR": SHIPPED_FMS[:-1] + GAME_FMS45 + b"\x1a",
      "99.DIR": SHIPPED_DIR[:-1] + GAME_DIR + b"\x1a", "FILES.BBS": b""}),
    ("shipped files whose last line lost its CR LF get it back first",
     dict(ONE_GAME, **{"FMS.DIR": SHIPPED_FMS[:-3], "99.DIR": SHIPPED_DIR[:-3] + b"\x1a"}),
     BOARD_ARGS, 0, BANNER + BOARD_OPENED + b"1 files added.\n\n",
     {"FMS.DIR": SHIPPED_FMS[:-1] + GAME_FMS45,
      "99.DIR": SHIPPED_DIR[:-1] + GAME_DIR + b"\x1a", "FILES.BBS": b""}),
    ("names are matched as DOS matches them, and a subdirectory has size 0",
     {"TRAIL": b"tt", "A..": b"a", "SUBDIR/": None,
      "FILES.BBS": b"TRAIL.       No extension\r\nA..          Not a DOS name\r\n"
                   b"SUBDIR       A subdirectory\r\n"},
     ["-A", "area", "-D", "area\\DIR.TXT"], 255,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n"
     b"area\\A.. not found.  File skipped.\n2 files added.\n\n",
     {"DIR.TXT": b"TRAIL.              2  03-07-91  No extension\r\n"
                 b"SUBDIR              0  03-07-91  A subdirectory\r\n"}),
    ("shipped files with nothing new are left as they are",
     dict(ONE_GAME, **{"FMS.DIR": SHIPPED_FMS, "99.DIR": SHIPPED_DIR,
                       "FILES.BBS": b"GONE.ZIP     Not here\r\n"}), BOARD_ARGS, 255,
     BANNER + BOARD_OPENED + b"area\\GONE.ZIP not found.  File skipped.\nNo new files added.\n\n",
     {"FMS.DIR": SHIPPED_FMS, "99.DIR": SHIPPED_DIR}),
    ("no options", {}, [], 1, BANNER + b"The 'Area' parameter must be specified.\n" + USAGE, None),
    ("an invalid word", {}, ["/X"], 1, BANNER + b"Invalid argument: /X.\n" + USAGE, None),
    ("a missing listing", {}, ["-A", "nowhere"], 1,
     BANNER + b"File not found: nowhere\\FILES.BBS.\n", None),
    ("a bad FMS width", {"FILES.BBS": b"", "FMS.DIR": b"x" * 20 + b"\r\n"},
     ["-A", "area", "-F", "area\\FMS.DIR", "x"], 1,
     BANNER + b"Processing area area\nFMS file has an invalid description length of -16.\n", None),
    ("a missing file leaves FILES.BBS as it was, the entries recorded marked",
     dict(FILES, **{"FILES.BBS": LISTING, "FMS.DIR": FMS42}), ["-A", "area"] + DIRS, 255,
     BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n",
     {"FILES.BBS": MARKED,
      "FMS.DIR": FMS42 + GAME_FMS + LOWER_FMS, "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("the next run after a missing file records nothing again",
     dict(FILES, **{"FILES.BBS": MARKED,
                    "FMS.DIR": FMS42 + GAME_FMS + LOWER_FMS, "DIR.TXT": GAME_DIR + LOWER_DIR}),
     ["-A", "area"] + DIRS, 255,
     BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\nNo new files added.\n\n",
     {"FILES.BBS": MARKED,
      "FMS.DIR": FMS42 + GAME_FMS + LOWER_FMS, "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("-KEEP marks and keeps every line",
     dict(FILES, **{"FILES.BBS": LISTING, "FMS.DIR": FMS42}), ["-A", "area"] + DIRS + ["-K"], 255,
     BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n",
     {"FILES.BBS": MARKED,
      "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("-KEEP -MISSING drops the missing entry and its follow lines",
     dict(FILES, **{"FILES.BBS": LISTING, "FMS.DIR": FMS42}), ["-A", "area"] + DIRS + ["-K", "-M"],
     255, BANNER + OPENED + b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n",
     {"FILES.BBS": b"  Header line\r\nGAME.ZIP     A maze game" + M + b"\r\n"
                   b"             follow line\r\nOLD.ZIP      Done before" + M + b"\r\n"
                   b"LOWER.ZIP    Lower case on disk" + M + b"\r\n",
      "FMS.DIR": FMS42 + GAME_FMS + LOWER_FMS, "DIR.TXT": GAME_DIR + LOWER_DIR}),
    ("every file present empties FILES.BBS, a line after an old Ctrl-Z end included",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game\n\x1aLOWER.ZIP"}),
     ["/area", "area", "/dir", "area\\DIR.TXT"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n2 files added.\n\n",
     {"FILES.BBS": b"", "DIR.TXT": GAME_DIR + b"LOWER.ZIP           7  03-07-91  \r\n"}),
    ("-KEEP keeps every Ctrl-Z where it was and reads on past it",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game\r\n\x1a\x1aLOWER.ZIP    after\r\n\x1a"}),
     ["-A", "area", "-K"], 0, BANNER + b"Processing area area\n2 files added.\n\n",
     {"FILES.BBS": b"GAME.ZIP     A maze game" + M + b"\r\n\x1a\x1aLOWER.ZIP    after" + M +
                   b"\r\n\x1a"}),
    ("an upload named FILES.QDJ, the old journal's name, is recorded like any other",
     {"FILES.QDJ": b"QUILLDEX JOURNAL" + b"\0" * 300,
      "FILES.BBS": b"FILES.QDJ    named like a journal\r\n"},
     ["-A", "area", "-D", "area\\DIR.TXT"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n1 files added.\n\n",
     {"FILES.QDJ": b"QUILLDEX JOURNAL" + b"\0" * 300, "FILES.BBS": b"",
      "DIR.TXT": b"FILES.QDJ         316  03-07-91  named like a journal\r\n"}),
    ("a journal a cut left torn means nothing was changed, and goes",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game\r\n",
                    "FILES.BBS.QDL": b"QDXSLOT2" + b"\0" * 2000,
                    "DIR.TXT.QDL": b"QDXSLOT2" + b"\1" * 700}),
     ["-A", "area", "-D", "area\\DIR.TXT"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n1 files added.\n\n",
     {"FILES.BBS": b"", "DIR.TXT": GAME_DIR, "FILES.BBS.QDL": IDLE, "DIR.TXT.QDL": IDLE}),
    ("a journal quilldex 0.3.0 left torn holds no run: it stops nothing, and stays",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game\r\n",
                    "FILES.BBS.QDJ": b"QDXSLOT1" + b"\0" * 2000}),
     ["-A", "area", "-D", "area\\DIR.TXT"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n1 files added.\n\n",
     {"FILES.BBS": b"", "DIR.TXT": GAME_DIR, "FILES.BBS.QDJ": b"QDXSLOT1" + b"\0" * 2000}),
    ("a run of quilldex 0.2.0 its journal holds stops the run, which changes nothing",
     dict(FILES, **{"FILES.BBS": b"GAME.ZIP     A maze game\r\n", "DIR.TXT": b"",
                    "FILES.QDJ": V2_JOURNAL}),
     ["-A", "area", "-D", "area\\DIR.TXT"], 1,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n"
     b"area\\FILES.QDJ holds an interrupted run of quilldex 0.2.0: run that version "
     b"once to finish it, or remove the file to abandon that run.\n",
     {"FILES.BBS": b"GAME.ZIP     A maze game\r\n", "DIR.TXT": b"", "FILES.QDJ": V2_JOURNAL}),
    ("bare line feeds and an unterminated entry come back as CR LF",
     dict(FILES, **{"FILES.BBS": b" top\nGAME.ZIP     A maze game"}), ["-A", "area", "-K"], 0,
     BANNER + b"Processing area area\n1 files added.\n\n",
     {"FILES.BBS": b" top\r\nGAME.ZIP     A maze game" + M + b"\r\n"}),
    ("-ID describes an undescribed ZIP from its FILE_ID.DIZ; a description of its own stays",
     {"MAZE.ZIP": DIZ_ZIP, "OWN.ZIP": DIZ_ZIP,
      "FILES.BBS": b"MAZE.ZIP\r\nOWN.ZIP      Its own words\r\n"},
     ["-A", "area", "-D", "area\\DIR.TXT", "-I", "-K"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n2 files added.\n\n",
     {"FILES.BBS": b"MAZE.ZIP" + M + b"\r\nOWN.ZIP      Its own words" + M + b"\r\n",
      "DIR.TXT": b"MAZE.ZIP" + str(len(DIZ_ZIP)).rjust(13).encode() +
                 b"  03-07-91  QUILL v1.0 \xb0 a maze game  for DOS and OS/2\r\n"
                 b"OWN.ZIP " + str(len(DIZ_ZIP)).rjust(13).encode() + b"  03-07-91  Its own words\r\n"}),
    ("-EXTENDED puts continuation lines before the FMS record, last first, and after the DIR one",
     dict(ONE_GAME, **{"FMS.DIR": SHIPPED_FMS, "99.DIR": SHIPPED_DIR,
                       "FILES.BBS": b"GAME.ZIP     A maze game\r\n"
                                    b"             with ten levels\r\n" +
                                    b" " * 31 + b"| and a map editor\r\n"}),
     BOARD_ARGS + ["-E"], 0, BANNER + BOARD_OPENED + b"1 files added.\n\n",
     {"FMS.DIR": SHIPPED_FMS[:-1] + b"  and a map editor" + b" " * 60 + b"  .\r\n" +
                 b"  with ten levels" + b" " * 61 + b"  .\r\n" + GAME_FMS45 + b"\x1a",
      "99.DIR": SHIPPED_DIR[:-1] + GAME_DIR + b" " * 31 + b"| with ten levels\r\n" +
                b" " * 31 + b"| and a map editor\r\n\x1a", "FILES.BBS": b""}),
    ("-ID -EXTENDED: an undescribed ZIP's further FILE_ID.DIZ lines follow its record",
     {"MAZE.ZIP": DIZ_ZIP, "FILES.BBS": b"MAZE.ZIP\r\n"},
     ["-A", "area", "-D", "area\\DIR.TXT", "-I", "-E"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n1 files added.\n\n",
     {"FILES.BBS": b"",
      "DIR.TXT": b"MAZE.ZIP" + str(len(DIZ_ZIP)).rjust(13).encode() +
                 b"  03-07-91  QUILL v1.0 \xb0 a maze game\r\n" + b" " * 31 +
                 b"|  for DOS and OS/2\r\n"}),
    ("-NODUPES skips what a board's own FMS and DIR files record, its FMS first line too",
     {"GAME.ZIP": b"g" * 100, "PRTUTIL.ZIP": b"p", "video.zip": b"v", "FMS.DIR": SHIPPED_FMS,
      "99.DIR": SHIPPED_DIR,
      "FILES.BBS": b"PRTUTIL.ZIP  recorded by the board\r\nVIDEO.ZIP    its first line\r\n"
                   b"GAME.ZIP     A maze game\r\n"},
     BOARD_ARGS + ["-N", "-K"], 0,
     BANNER + BOARD_OPENED + b"area\\PRTUTIL.ZIP already recorded.  File skipped.\n"
     b"area\\VIDEO.ZIP already recorded.  File skipped.\n1 files added.\n\n",
     {"FMS.DIR": SHIPPED_FMS[:-1] + GAME_FMS45 + b"\x1a", "99.DIR": SHIPPED_DIR[:-1] + GAME_DIR +
      b"\x1a", "FILES.BBS": b"PRTUTIL.ZIP  recorded by the board" + M + b"\r\nVIDEO.ZIP    "
      b"its first line" + M + b"\r\nGAME.ZIP     A maze game" + M + b"\r\n"}),
    ("-UNLISTED records the files no entry names in the order of their capitals, no folder or "
     "long name",
     {"GAME.ZIP": b"g", "zeta.zip": b"zz", "Alpha.ZIP": b"a", "SUB/": None,
      "long_name.zip": b"l", "FILES.BBS": b"GAME.ZIP     A maze game\r\n"},
     ["-A", "area", "-D", "area\\DIR.TXT", "-U", "-K"], 0,
     BANNER + b"Processing area area\nWriting to directory area\\DIR.TXT\n"
     b"area\\ALPHA.ZIP not listed.  File recorded.\n"
     b"area\\ZETA.ZIP not listed.  File recorded.\n3 files added.\n\n",
     {"FILES.BBS": b"GAME.ZIP     A maze game" + M + b"\r\nALPHA.ZIP    " + M +
                   b"\r\nZETA.ZIP     " + M + b"\r\n",
      "DIR.TXT": b"GAME.ZIP            1  03-07-91  A maze game\r\n"
                 b"ALPHA.ZIP           1  03-07-91  \r\n"
                 b"ZETA.ZIP            2  03-07-91  \r\n"}),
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
        path = os.path.join(area, name.rstrip("/"))
        if name.endswith("/"):
            os.makedirs(path)
            os.utime(path, (T1991, T1991))
            continue
        with open(path, "wb") as out:
            out.write(data)
        os.utime(path, (T1991, T1991))


def run_case(program, case, windows):
    name, files, args, status, stdout, after = case
    if windows:
        # Standard output is DOS text on Windows.
        stdout = stdout.replace(b"\n", b"\r\n")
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
            # None: the file must be gone.
            path = os.path.join(root, "area", file)
            got = open(path, "rb").read() if os.path.exists(path) else None
            if data is IDLE:
                if got is None or holds_plan(got):
                    problems.append(f"{file} holds {got!r},\n  wanted a journal holding no plan")
            elif got != data:
                problems.append(f"{file} holds {got!r},\n  wanted {data!r}")
        # The locks a run keeps beside the files it changes stay, empty.
        left = {name for name in os.listdir(os.path.join(root, "area"))
                if not (name.endswith(".QDL") and is_empty(os.path.join(root, "area", name)))}
        left = left - {f.rstrip("/") for f in files} - set(after or {})
        if left:
            problems.append(f"left behind: {sorted(left)}")
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def holds_plan(data):
    """Whether a journal's bytes hold a run's plan: a slot names a body that
    begins as a version does. An emptied journal has no bytes, or its
    version's first sector made zeros."""
    for at in (0, 512):
        if data[at:at + 8] != b"QDXSLOT2" or len(data) < at + 24:
            continue
        body = int.from_bytes(data[at + 16:at + 24], "little")
        if data[body:body + 8] in (b"QDXAREA2", b"QDXDIRJ2"):
            return True
    return False


def is_empty(path):
    """A journal file that holds no plan (a plain file, never a link)."""
    if not os.path.isfile(path) or os.path.islink(path):
        return False
    with open(path, "rb") as f:
        return not holds_plan(f.read(1 << 20))


def journals_waiting(area):
    """The journals in `area` that hold something: a run's plan waiting."""
    return sorted(n for n in os.listdir(area)
                  if n.endswith(".QDL") and not is_empty(os.path.join(area, n)))


def area_times(area):
    """Every file's bytes and the times a write or truncation moves."""
    seen = {}
    for name in os.listdir(area):
        path = os.path.join(area, name)
        st = os.lstat(path)
        data = open(path, "rb").read() if os.path.isfile(path) else None
        seen[name] = (data, st.st_mtime_ns, st.st_ctime_ns)
    return seen


def test_runs_change_nothing(program, windows):
    """Each case again with -TEST: the same lines and status, then the test
    run's own line, and no file in the area or the temporary folder touched."""
    problems = []
    for case in CASES:
        name, files, args, status, stdout, _ = case
        closing = b"Test run: no file changed.\n"
        if windows:
            stdout, closing = stdout.replace(b"\n", b"\r\n"), closing.replace(b"\n", b"\r\n")
        root = tempfile.mkdtemp(prefix="quilldex-e2e-")
        try:
            lay_out(root, files)
            temp = os.path.join(root, "temp")
            os.mkdir(temp)
            area = os.path.join(root, "area")
            before = area_times(area)
            env = dict(os.environ, TMPDIR=temp)
            if windows:
                # Wine gives Windows programs the temporary folder of its
                # prefix, whatever the environment says (TMPDIR would only
                # move the Wine server's own folder, and start a server for
                # every run).
                env = dict(os.environ)
                import getpass
                prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
                temp = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "Temp")
            temp_before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
            result = subprocess.run(program + args + ["-TEST"], cwd=root, capture_output=True,
                                    timeout=120, env=env)
            if result.returncode != status:
                problems.append(f"{name}: exit status {result.returncode}, wanted {status}")
            if result.stdout != stdout + closing:
                problems.append(f"{name}: stdout {result.stdout!r},\n  wanted {stdout + closing!r}")
            after = area_times(area)
            for file in sorted(set(before) | set(after)):
                if before.get(file) != after.get(file):
                    problems.append(f"{name}: {file} changed")
            left = sorted(set(os.listdir(temp) if os.path.isdir(temp) else []) - temp_before)
            if left:
                problems.append(f"{name}: left in the temporary folder: {left}")
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return problems


def big_area(root):
    """An area whose -KEEP run with FMS and DIR files lasts a while."""
    files = {"FMS.DIR": FMS42}
    listing = [b"  Uploads\r\n"]
    for i in range(20):
        files["A%d.ZIP" % i] = b"a"
    for i in range(30000):
        listing.append(b"A%d.ZIP     entry %d\r\n" % (i % 20, i))
    files["FILES.BBS"] = b"".join(listing)
    lay_out(root, files)


def area_files(root):
    """The area's files by name, but the journals that hold no plan: a run
    leaves those for good, with what bytes their emptying left."""
    area = os.path.join(root, "area")
    return {name: data for name, data in
            ((name, open(os.path.join(area, name), "rb").read()) for name in os.listdir(area))
            if not (name.endswith(".QDL") and not holds_plan(data))}


def kill_run(proc):
    """Kills a run's whole process group with SIGKILL, as `kill -9` does,
    and waits until nothing of it is left."""
    try:
        os.killpg(proc.pid, 9)
    except ProcessLookupError:
        pass
    proc.wait()
    gone_by_then(proc.pid)


def gone_by_then(group, seconds=60):
    """Waits until no process of the killed run's group is left (under Wine,
    the loader's own children too), so that the next run meets none of its
    open files or locks. Other Wine programs of the same prefix, such as the
    run waiting on a lock held for ever, may go on."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return
        time.sleep(0.05)
    raise RuntimeError(f"process group {group} still there {seconds} seconds after SIGKILL")


def kills_are_recovered(program, rounds=12):
    """Kills the program at random moments of a large run; the next run must
    finish or undo what it left, so the area ends as after one clean run."""
    import random
    rng = random.Random(20261222)
    args = ["-A", "area", "-F", "area\\FMS.DIR", "ut", "-D", "area\\DIR.TXT", "-K"]
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    problems = []
    left_journal = [0]
    try:
        big_area(root)
        start = time.monotonic()
        subprocess.run(program + args, cwd=root, capture_output=True, timeout=300)
        span = time.monotonic() - start
        clean = area_files(root)
        for n in range(rounds):
            shutil.rmtree(os.path.join(root, "area"))
            big_area(root)
            proc = subprocess.Popen(program + args, cwd=root, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            time.sleep(rng.uniform(0, span * 1.2))
            kill_run(proc)
            if journals_waiting(os.path.join(root, "area")):
                left_journal[0] += 1
            rerun = subprocess.run(program + args, cwd=root, capture_output=True, timeout=300)
            got = area_files(root)
            if rerun.returncode != 0 or got != clean:
                changed = sorted(k for k in set(got) | set(clean) if got.get(k) != clean.get(k))
                problems.append(f"round {n}: status {rerun.returncode}, differs in {changed}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"     {rounds} kills, {left_journal[0]} of them leaving a journal for the next run")
    return problems


def fms_record(name, size, description, category):
    """An FMS record of width 42, CR LF included: 80 bytes."""
    return b"%-13s%8d  03-07-91  %-42s%-3s\r\n" % (name, size, description, category)


# The lock quilldex takes on a file, as another program takes it: flock on
# POSIX builds; under Wine, the Windows build's lock on one far byte, which
# Wine keeps as a POSIX record lock.
FAR_BYTE = 0x7FFFFFFFFFFFFFF0


def take_lock(fd, kind, windows):
    """kind: fcntl.LOCK_SH, LOCK_EX or LOCK_UN."""
    if windows:
        fcntl.lockf(fd, kind, 1, FAR_BYTE, 0)
    else:
        fcntl.flock(fd, kind)


class Board(threading.Thread):
    """Records uploads into FMS.DIR as a board does: over the Ctrl-Z that ends
    the file, putting one back, holding the file's lock while it looks for
    the end and writes there."""

    def __init__(self, path, every, windows):
        super().__init__()
        self.path, self.every, self.windows, self.written = path, every, windows, []
        self.stop = threading.Event()

    def run(self):
        fd = os.open(self.path, os.O_RDWR)
        try:
            while not self.stop.is_set():
                name = b"BOARD%04d.ZIP" % len(self.written)
                record = fms_record(name, 7, b"the board's own upload", b"BRD")
                take_lock(fd, fcntl.LOCK_EX, self.windows)
                end = os.fstat(fd).st_size
                at = end
                while at > 0 and os.pread(fd, 1, at - 1) == b"\x1a":
                    at -= 1
                os.pwrite(fd, record + (b"\x1a" if at < end else b""), at)
                take_lock(fd, fcntl.LOCK_UN, self.windows)
                self.written.append(name)
                time.sleep(self.every)
        finally:
            os.close(fd)


def shared_files_hold_every_record(program, windows, trials=6):
    """Runs on several areas at once, all writing to one FMS file and one DIR
    file, some while the board records its own uploads there: every record
    of every run and of the board is there once, every FMS record in its
    place, and the file ends in one Ctrl-Z as it did."""
    import random
    rng = random.Random(20261223)
    problems = []
    for trial in range(trials):
        root = tempfile.mkdtemp(prefix="quilldex-e2e-")
        try:
            with open(os.path.join(root, "FMS.DIR"), "wb") as f:
                f.write(FMS42 + b"\x1a")
            open(os.path.join(root, "DIR.TXT"), "wb").close()
            expected = []
            for a in range(4):
                area = os.path.join(root, "a%d" % a)
                os.makedirs(area)
                lines = []
                for i in range(rng.choice([5, 40, 300, 1000])):
                    name = b"A%dF%04d.ZIP" % (a, i)
                    with open(os.path.join(area, name.decode()), "wb") as f:
                        f.write(b"x" * (i % 9))
                    lines.append(name.ljust(13) + b"upload %d of area %d\r\n" % (i, a))
                    expected.append(name)
                with open(os.path.join(area, "FILES.BBS"), "wb") as f:
                    f.write(b"".join(lines))
            # A board records an upload every few moments; under Wine each call of
            # the run takes longer, and so does the moment a run needs.
            board = (Board(os.path.join(root, "FMS.DIR"), 0.05 if windows else 0.01, windows)
                     if trial % 2 else None)
            if board:
                board.start()
            runs = []
            for a in range(4):
                runs.append(subprocess.Popen(
                    program + ["-A", "a%d" % a, "-F", "FMS.DIR", "ut", "-D", "DIR.TXT"], cwd=root,
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
                time.sleep(rng.uniform(0, 0.005))
            outputs = [r.communicate(timeout=600)[0] for r in runs]
            statuses = [r.returncode for r in runs]
            if board:
                board.stop.set()
                board.join()
            fms = open(os.path.join(root, "FMS.DIR"), "rb").read()
            dirs = open(os.path.join(root, "DIR.TXT"), "rb").read()
            where = "trial %d%s" % (trial, " with the board writing" if board else "")
            if statuses != [0, 0, 0, 0]:
                problems.append(f"{where}: statuses {statuses}: {outputs}")
            if not fms.endswith(b"\r\n\x1a") or fms.count(b"\x1a") != 1:
                problems.append(f"{where}: FMS.DIR does not end in one Ctrl-Z")
            body = fms[len(FMS42):-1]
            records = [body[i:i + 80] for i in range(0, len(body), 80)]
            if len(body) % 80 or any(not r.endswith(b"\r\n") for r in records):
                problems.append(f"{where}: an FMS record out of its place")
            names = [r[:13].rstrip() for r in records]
            for name in expected + (board.written if board else []):
                if names.count(name) != 1:
                    problems.append(f"{where}: {name!r} recorded {names.count(name)} times in FMS.DIR")
                    break
            dir_names = [line[:13].rstrip() for line in dirs.split(b"\r\n") if line]
            if sorted(dir_names) != sorted(expected):
                problems.append(f"{where}: DIR.TXT does not hold every record once")
        finally:
            shutil.rmtree(root, ignore_errors=True)
    return problems


def hold_lock(path, windows):
    """Holds a shared lock on `path`, as `flock -s` does (or, for the Windows
    build, as another Windows program does), until the returned process is
    killed."""
    code = ("import fcntl, os, sys, time\n"
            "fd = os.open(sys.argv[1], os.O_RDONLY)\n" +
            (f"fcntl.lockf(fd, fcntl.LOCK_SH, 1, {FAR_BYTE}, 0)\n" if windows else
             "fcntl.flock(fd, fcntl.LOCK_SH)\n") +
            "print('locked', flush=True)\n"
            "time.sleep(3600)\n")
    holder = subprocess.Popen([sys.executable, "-c", code, path], stdout=subprocess.PIPE)
    holder.stdout.readline()
    return holder


def start_run_on_a_held_lock(program, windows):
    """Starts a run on an area whose FILES.BBS another program holds locked
    for ever (as anyone who may read it can); the returned check says how it
    ended: a few seconds later, its work done."""
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    lay_out(root, dict(FILES, **{"FILES.BBS": LISTING}))
    holder = hold_lock(os.path.join(root, "area", "FILES.BBS"), windows)
    start = time.monotonic()
    run = subprocess.Popen(program + ["-A", "area", "-K"], cwd=root, stdout=subprocess.PIPE)
    ended = {}

    def wait():
        ended["out"] = run.communicate(timeout=300)[0]
        ended["after"] = time.monotonic() - start
    waiter = threading.Thread(target=wait)
    waiter.start()

    def check():
        waiter.join()
        out, took = ended["out"], ended["after"]
        holder.kill()
        holder.wait()
        problems = []
        nl = b"\r\n" if windows else b"\n"
        if run.returncode != 255:
            problems.append(f"status {run.returncode}")
        wanted = (BANNER + b"Processing area area\n"
                  b"Waiting for area\\FILES.BBS, locked by another program.\n"
                  b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n").replace(b"\n", nl)
        if out != wanted:
            problems.append(f"stdout {out!r}")
        if took > 30:
            problems.append(f"it ended after {took:.0f} seconds")
        if area_files(root)["FILES.BBS"] == LISTING:
            problems.append("FILES.BBS was not rewritten")
        shutil.rmtree(root, ignore_errors=True)
        return problems
    return check


def a_line_written_in_two_parts_is_recorded_once(program, keep):
    """A board writes an upload's line in two parts a second apart, while
    runs go on back to back: one of them records it, whole, once."""
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    try:
        lay_out(root, {"SLOW.ZIP": b"slow", "OLD.ZIP": b"o",
                       "FILES.BBS": b"OLD.ZIP      done" + M + b"\r\n"})
        listing = os.path.join(root, "area", "FILES.BBS")
        args = ["-A", "area", "-D", "area\\DIR.TXT"] + (["-K"] if keep else [])

        def writer():
            with open(listing, "ab", buffering=0) as f:
                f.write(b"SLOW.ZIP")
                time.sleep(1)
                f.write(b"     slow upload\r\n")
        t = threading.Thread(target=writer)
        t.start()
        while t.is_alive():
            subprocess.run(program + args, cwd=root, capture_output=True, timeout=120)
        t.join()
        subprocess.run(program + args, cwd=root, capture_output=True, timeout=120)
        files = area_files(root)
        problems = []
        records = files.get("DIR.TXT", b"")
        if records != b"SLOW.ZIP            4  03-07-91  slow upload\r\n":
            problems.append(f"DIR.TXT holds {records!r}")
        wanted = (b"OLD.ZIP      done" + M + b"\r\nSLOW.ZIP     slow upload" + M + b"\r\n"
                  if keep else b"")
        if files["FILES.BBS"] != wanted:
            problems.append(f"FILES.BBS holds {files['FILES.BBS']!r}")
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def fms_lines(data):
    """The records of an FMS file of width 42 as the board reads them: 80
    bytes each from the end of its first line, a Ctrl-Z after the last at
    most; nothing when one stands off its place."""
    body = data[len(FMS42):]
    if body.endswith(b"\x1a"):
        body = body[:-1]
    if len(body) % 80 or b"\x1a" in body or b"\0" in body:
        return None
    records = [body[i:i + 80] for i in range(0, len(body), 80)]
    if any(not r.endswith(b"\r\n") for r in records):
        return None
    return records


def dir_lines(data):
    """The lines of a plain DIR file: CR LF lines, a Ctrl-Z at the end at
    most; nothing when it holds a broken line or a zero."""
    if data.endswith(b"\x1a"):
        data = data[:-1]
    if b"\x1a" in data or b"\0" in data or (data and not data.endswith(b"\r\n")):
        return None
    return [line for line in data.split(b"\r\n")[:-1]]


def names_in(lines):
    return [line[:13].rstrip() for line in lines]


def shared_layout(root, areas):
    """FMS.DIR and DIR.TXT beside areas whose listings name their files
    (name, description); returns every file name the areas list."""
    with open(os.path.join(root, "FMS.DIR"), "wb") as f:
        f.write(FMS42 + b"\x1a")
    with open(os.path.join(root, "DIR.TXT"), "wb") as f:
        f.write(b"Earlier record\r\n\x1a")
    for area, entries in areas.items():
        path = os.path.join(root, area)
        os.makedirs(path, exist_ok=True)
        lines = []
        for name, text in entries:
            with open(os.path.join(path, name.decode()), "wb") as f:
                f.write(b"x" * (len(name) % 7 + 1))
            os.utime(os.path.join(path, name.decode()), (T1991, T1991))
            lines.append(name.ljust(13) + text + b"\r\n")
        with open(os.path.join(path, "FILES.BBS"), "wb") as f:
            f.write(b"".join(lines))


def shared_args(area, keep=False):
    return ["-A", area, "-F", "FMS.DIR", "ut", "-D", "DIR.TXT"] + (["-K"] if keep else [])


def kill_after_commit(program, root, args, span, rng):
    """Runs `args` and kills it within its commit: as soon as its area's
    journal holds something (the commit is written), or a moment later, at
    random. True when a journal of the run's then waits."""
    proc = subprocess.Popen(program + args, cwd=root, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    journal = os.path.join(root, args[1], "FILES.BBS.QDL")
    deadline = time.monotonic() + 10 * span + 10
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            with open(journal, "rb") as f:
                if holds_plan(f.read(1 << 16)):
                    break
        except FileNotFoundError:
            pass
    time.sleep(rng.choice([0, 0, rng.uniform(0, 0.003)]))
    kill_run(proc)
    area = os.path.join(root, args[1])
    return bool(journals_waiting(area) or journals_waiting(root))


def board_record(fd, name, windows):
    """The board records an upload under the file's lock: over the Ctrl-Z
    that ends the file, putting one back, or after its last line."""
    record = fms_record(name, 9, b"the board's own upload", b"BRD")
    take_lock(fd, fcntl.LOCK_EX, windows)
    end = os.fstat(fd).st_size
    at = end
    while at > 0 and os.pread(fd, 1, at - 1) == b"\x1a":
        at -= 1
    os.pwrite(fd, record + (b"\x1a" if at < end else b""), at)
    take_lock(fd, fcntl.LOCK_UN, windows)


def recovery_claims_only_its_own(program, windows, rounds):
    """The three states that fooled a recovery that took bytes equal to its
    own for its own: a run killed after its commit, then another area's run
    recording a file whose name shares the killed run's first record's
    prefix; the board recording such a file under the lock; and a -KEEP run
    killed so, an uploader then appending a line that shares a prefix with
    what the run was writing. The next runs must leave every record once,
    whole, at its place, and every line the uploader appended listed."""
    import random
    rng = random.Random(20261224)
    problems = []
    landed = {"another area": 0, "the board": 0, "an uploader": 0}
    many = [(b"UP%05d.ZIP" % i, b"an upload of the first area") for i in range(1, 4000)]
    for what in landed:
        for n in range(rounds):
            root = tempfile.mkdtemp(prefix="quilldex-e2e-")
            try:
                keep = what == "an uploader"
                first = ([(b"FILE2.ZIP", b"shares a prefix")] + many if keep
                         else [(b"UP.ZIP", b"the first area's first")] + many)
                areas = {"a0": first, "a1": [(b"UP1.ZIP", b"the second area's")]}
                shared_layout(root, areas)
                if keep:
                    # Processed already, so that the run's new bytes begin
                    # with the entry the uploader's line shares a prefix with.
                    with open(os.path.join(root, "a0", "FILE27.ZIP"), "wb") as f:
                        f.write(b"late")
                clean = tempfile.mkdtemp(prefix="quilldex-e2e-")
                shared_layout(clean, areas)
                start = time.monotonic()
                subprocess.run(program + shared_args("a0", keep), cwd=clean, capture_output=True,
                               timeout=300)
                span = time.monotonic() - start
                shutil.rmtree(clean, ignore_errors=True)
                if not kill_after_commit(program, root, shared_args("a0", keep), span, rng):
                    continue
                landed[what] += 1
                extra = []
                if what == "another area":
                    subprocess.run(program + shared_args("a1"), cwd=root, capture_output=True,
                                   timeout=300)
                    extra = [b"UP1.ZIP"]
                elif what == "the board":
                    fd = os.open(os.path.join(root, "FMS.DIR"), os.O_RDWR)
                    board_record(fd, b"UP.ZIPX", windows)
                    os.close(fd)
                    extra = [b"UP.ZIPX"]
                else:
                    with open(os.path.join(root, "a0", "FILES.BBS"), "ab") as f:
                        f.write(b"FILE27.ZIP   new upload\r\n")
                for _ in range(2):
                    subprocess.run(program + shared_args("a0", keep), cwd=root,
                                   capture_output=True, timeout=300)
                fms = fms_lines(open(os.path.join(root, "FMS.DIR"), "rb").read())
                dirs = dir_lines(open(os.path.join(root, "DIR.TXT"), "rb").read())
                where = f"{what}, round {n}"
                if fms is None:
                    problems.append(f"{where}: an FMS record off its place, broken or zeroed")
                    continue
                if dirs is None:
                    problems.append(f"{where}: a broken DIR line")
                    continue
                wanted = [name for name, _ in first] + ([b"FILE27.ZIP"] if keep else [])
                for name in wanted + extra:
                    if names_in(fms).count(name) != 1:
                        problems.append(f"{where}: {name!r} {names_in(fms).count(name)} times in FMS.DIR")
                        break
                for name in wanted + ([b"UP1.ZIP"] if what == "another area" else []):
                    if names_in(dirs).count(name) != 1:
                        problems.append(f"{where}: {name!r} {names_in(dirs).count(name)} times in DIR.TXT")
                        break
                listing = open(os.path.join(root, "a0", "FILES.BBS"), "rb").read()
                if keep and listing.count(b"FILE27.ZIP   new upload" + M + b"\r\n") != 1:
                    problems.append(f"{where}: the uploader's line is not listed, marked, once")
                for area in ("a0", "a1"):
                    if journals_waiting(os.path.join(root, area)) or journals_waiting(root):
                        problems.append(f"{where}: a journal still waits")
            finally:
                shutil.rmtree(root, ignore_errors=True)
    print("     kills after a commit: " + ", ".join(f"{landed[w]} then {w}" for w in landed))
    if not all(landed.values()):
        problems.append(f"too few kills landed after a commit: {landed}")
    return problems


def kills_on_shared_files(program, windows, rounds):
    """Three areas sharing one FMS and one DIR file, the board appending to
    the FMS file, its runs killed at random moments round after round, each
    area's next run finishing what its killed one left. With a board that
    takes the lock: nothing lost, doubled, torn or misaligned. With one that
    takes none: nothing lost to a run's own cut, and the instants where two
    writers that take no lock meet are counted."""
    import random
    rng = random.Random(20261225)
    problems = []
    report = []
    for locking in (True, False):
        root = tempfile.mkdtemp(prefix="quilldex-e2e-")
        try:
            areas = {f"a{a}": [] for a in range(3)}
            shared_layout(root, areas)
            board_names = []
            stale = [0]
            stop = threading.Event()

            def board():
                fd = os.open(os.path.join(root, "FMS.DIR"), os.O_RDWR)
                try:
                    while not stop.is_set():
                        name = b"B%05d.ZIP" % len(board_names)
                        if locking:
                            board_record(fd, name, windows)
                        else:
                            end = os.fstat(fd).st_size
                            at = end
                            while at > 0 and os.pread(fd, 1, at - 1) == b"\x1a":
                                at -= 1
                            record = fms_record(name, 9, b"the board's own upload", b"BRD")
                            put = record + (b"\x1a" if at < end else b"")
                            os.pwrite(fd, put, at)
                            # The file already reached past what it wrote:
                            # it wrote at an end a run had moved meanwhile.
                            if os.fstat(fd).st_size > at + len(put):
                                stale[0] += 1
                        board_names.append(name)
                        time.sleep(0.05 if windows else 0.01)
                finally:
                    os.close(fd)
            writer = threading.Thread(target=board)
            writer.start()
            expected = []
            kills = 0
            for n in range(rounds):
                runs = []
                for a in range(3):
                    area = f"a{a}"
                    listing = os.path.join(root, area, "FILES.BBS")
                    with open(listing, "ab") as f:
                        for i in range(rng.choice([1, 20, 400])):
                            name = b"A%dR%03dF%03d.Z" % (a, n, i)
                            with open(os.path.join(root, area, name.decode()), "wb") as g:
                                g.write(b"x")
                            f.write(name.ljust(13) + b"round %d\r\n" % n)
                            expected.append(name)
                    runs.append(subprocess.Popen(program + shared_args(area), cwd=root,
                                                 stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.DEVNULL,
                                                 start_new_session=True))
                time.sleep(rng.uniform(0, 0.3 if windows else 0.05))
                for proc in runs:
                    if rng.random() < 0.5:
                        try:
                            os.killpg(proc.pid, 9)
                            kills += 1
                        except ProcessLookupError:
                            pass
                for proc in runs:
                    proc.wait()
                    gone_by_then(proc.pid)
            stop.set()
            writer.join()
            for a in range(3):
                subprocess.run(program + shared_args(f"a{a}"), cwd=root, capture_output=True,
                               timeout=300)
            data = open(os.path.join(root, "FMS.DIR"), "rb").read()
            fms = fms_lines(data)
            dirs = dir_lines(open(os.path.join(root, "DIR.TXT"), "rb").read())
            what = "a board that locks" if locking else "a board that takes no lock"
            if dirs is None or (locking and fms is None):
                problems.append(f"{what}: a record off its place, broken or zeroed")
                continue
            # Where a board that takes no lock met a run, a record may stand
            # off its place: the names are counted as the lines hold them.
            lines = [line.lstrip(b"\x1a\0") for line in data[len(FMS42):].split(b"\r\n")]
            fms_names = names_in(lines)
            doubled = [n for n in expected if fms_names.count(n) > 1 or names_in(dirs).count(n) > 1]
            lost = [n for n in expected if fms_names.count(n) == 0 or names_in(dirs).count(n) == 0]
            board_lost = [n for n in board_names if fms_names.count(n) != 1]
            # Each meeting leaves a byte between two records, which stands
            # every record after it off its place.
            # A board that wrote at an end a run had moved wrote over the
            # run's bytes, or the run over its: one record of the board's
            # and two of the run's at most.
            met = (data[len(FMS42):].rstrip(b"\x1a").count(b"\n\x1a") + data.count(b"\0") +
                   stale[0])
            report.append(f"{what}: {rounds} rounds, {kills} kills, {len(expected)} records "
                          f"of the runs, {len(board_names)} of the board, {len(board_lost)} "
                          f"of the board's lost, {met} meetings of the board and a run")
            if doubled or len(lost) > (0 if locking else 2 * met):
                problems.append(f"{what}: {len(doubled)} records doubled, {len(lost)} lost")
            if len(board_lost) > (0 if locking else met):
                problems.append(f"{what}: {len(board_lost)} of the board's records lost")
            for a in range(3):
                if journals_waiting(os.path.join(root, f"a{a}")) or journals_waiting(root):
                    problems.append(f"{what}: a journal still waits")
                    break
        finally:
            shutil.rmtree(root, ignore_errors=True)
    for line in report:
        print("     " + line)
    return problems


def a_board_appending_without_a_lock(program, rounds):
    """A board that takes no lock appends a record a millisecond to the FMS
    and the DIR file with O_APPEND, as a Unix program does, while runs of
    one area record five uploads each: no run fails, and every record of
    the board's and of the runs is there once and whole, every FMS record
    at its place."""
    problems = []
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    try:
        shared_layout(root, {"a0": []})
        # A Unix board's files end in a line end, not a Ctrl-Z.
        with open(os.path.join(root, "FMS.DIR"), "wb") as f:
            f.write(FMS42)
        with open(os.path.join(root, "DIR.TXT"), "wb") as f:
            f.write(b"Earlier record\r\n")
        board_names = []
        stop = threading.Event()

        def board():
            fms = os.open(os.path.join(root, "FMS.DIR"), os.O_WRONLY | os.O_APPEND)
            dirs = os.open(os.path.join(root, "DIR.TXT"), os.O_WRONLY | os.O_APPEND)
            try:
                while not stop.is_set():
                    name = b"B%05d.ZIP" % len(board_names)
                    os.write(fms, fms_record(name, 9, b"the board's own upload", b"BRD"))
                    os.write(dirs, name.ljust(13) + b"the board's own upload\r\n")
                    board_names.append(name)
                    time.sleep(0.001)
            finally:
                os.close(fms)
                os.close(dirs)
        writer = threading.Thread(target=board)
        writer.start()
        expected = []
        failed = 0
        try:
            for n in range(rounds):
                listing = os.path.join(root, "a0", "FILES.BBS")
                with open(listing, "ab") as f:
                    for i in range(5):
                        name = b"R%03dF%d.ZIP" % (n, i)
                        with open(os.path.join(root, "a0", name.decode()), "wb") as g:
                            g.write(b"x")
                        f.write(name.ljust(13) + b"round %d\r\n" % n)
                        expected.append(name)
                run = subprocess.run(program + shared_args("a0"), cwd=root, capture_output=True,
                                     timeout=300)
                if run.returncode != 0:
                    failed += 1
                    if failed == 1:
                        problems.append(f"round {n}: status {run.returncode}: "
                                        f"{run.stdout.decode(errors='replace')!r}")
        finally:
            stop.set()
            writer.join()
        fms = fms_lines(open(os.path.join(root, "FMS.DIR"), "rb").read())
        dirs = dir_lines(open(os.path.join(root, "DIR.TXT"), "rb").read())
        if fms is None or dirs is None:
            problems.append("a record off its place, broken or zeroed")
            return problems
        for what, lines in (("FMS", fms), ("DIR", dirs[1:])):
            names = names_in(lines)
            if sorted(names) != sorted(expected + board_names):
                lost = len([x for x in expected + board_names if x not in names])
                problems.append(f"{what}: {lost} records lost, "
                                f"{len(names) - len(set(names))} doubled")
        if failed:
            problems.append(f"{failed} of {rounds} runs failed")
        if journals_waiting(os.path.join(root, "a0")) or journals_waiting(root):
            problems.append("a journal still waits")
        print(f"     {rounds} runs, {len(expected)} records of the runs, "
              f"{len(board_names)} of the board")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def main():
    # The cases run in scratch directories, so paths to programs are made absolute.
    words = sys.argv[1:]
    cases_only = bool(words) and words[0] == "--cases-only"
    program = [os.path.abspath(a) if os.path.exists(a) else a for a in words[cases_only:]]
    if not program:
        sys.exit(__doc__)
    windows = any(a.lower().endswith(".exe") for a in program)
    # The loader (wine, or the 64-bit one itself, /usr/lib/wine/wine64) and
    # the server beside it.
    loader = os.path.basename(program[0])
    wine = loader.startswith("wine")
    server = "wineserver"
    if wine and os.path.sep in program[0]:
        server = os.path.join(os.path.dirname(program[0]), loader.replace("wine", "wineserver", 1))
    if wine:
        # The prefix first: the server works in it, and makes none.
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        if not os.path.isdir(os.path.join(prefix, "drive_c")):
            os.makedirs(prefix, exist_ok=True)
            subprocess.run([program[0], "wineboot", "--init"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
            subprocess.run([server, "-w"], timeout=600)
        # One Wine server for every run of the script: a run started in the
        # moment a server that has just lost its last client shuts down can
        # hang in Wine's start-up, which no run of quilldex can help.
        subprocess.run([server, "-p"], check=True, timeout=60)
        # The first program of a server's session starts Wine's own helper
        # processes, which keep that program's output open: a first run
        # whose output nothing reads, so that no case waits for them.
        subprocess.run(program + ["--version"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    try:
        failed = run_all(program, windows, cases_only)
    finally:
        if wine:
            subprocess.run([server, "-k"], timeout=60)
    sys.exit(1 if failed else 0)


def run_all(program, windows, cases_only):
    failed = 0
    # Emulated and Windows builds run slower: fewer rounds of the long checks.
    slow = windows or program[0].startswith("qemu")
    # A run that must wait a few seconds for a lock, started first, checked last.
    held_lock = None if cases_only else start_run_on_a_held_lock(program, windows)
    for case in CASES:
        problems = run_case(program, case, windows)
        print(("FAIL " if problems else "ok   ") + case[0])
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    checks = [
        ("every case with -TEST prints the same, ends alike and changes nothing",
         lambda: test_runs_change_nothing(program, windows)),
        ("a kill at any moment is finished or undone by the next run",
         lambda: kills_are_recovered(program)),
        ("runs on several areas share one FMS and one DIR file, the board writing too",
         lambda: shared_files_hold_every_record(program, windows)),
        ("a line written in two parts a second apart is recorded once, whole",
         lambda: a_line_written_in_two_parts_is_recorded_once(program, False)),
        ("the same, with -KEEP",
         lambda: a_line_written_in_two_parts_is_recorded_once(program, True)),
        ("a recovery claims only what it can prove its own, whoever wrote after a kill",
         lambda: recovery_claims_only_its_own(program, windows, 4 if slow else 10)),
        ("kills on three areas sharing files with a board, locking or not",
         lambda: kills_on_shared_files(program, windows, 8 if slow else 30)),
        ("a board appending by O_APPEND without a lock: no run fails, no record is lost",
         lambda: a_board_appending_without_a_lock(program, 20 if slow else 100)),
        ("a lock another program holds for ever delays a run by seconds, its work done", held_lock),
    ]
    for what, check in checks[:1] if cases_only else checks:
        problems = check()
        print(("FAIL " if problems else "ok   ") + what)
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    print(f"{len(CASES) + (1 if cases_only else len(checks)) - failed} passed, {failed} failed")
    return failed


if __name__ == "__main__":
    main()
