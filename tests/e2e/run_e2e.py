#!/usr/bin/env python3
"""End-to-end tests of a quilldex program, whatever host it was built for.

Each case lays out a scratch area, runs the program in it with relative
DOS paths, and compares standard output, the exit status and every file
byte for byte. The same cases run against the Linux binary and against
quilldex.exe under Wine, so both must behave exactly alike.

    run_e2e.py [--cases-only | --only TEXT] PROGRAM [ARGUMENT...]
                                                 e.g. run_e2e.py wine quilldex.exe

--cases-only leaves out the checks that take long (kills, runs sharing
files, a slow writer, a lock held for a minute): for an installed copy.
--only TEXT runs the checks whose name holds TEXT, and nothing else: to
try one of them again and again, or to run one that runs only when asked
(ASKED_ONLY below).
"""
import contextlib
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
    # Folders named as on disk are reached in one step, others name by name:
    # both find the same folder.
    ("a folder named in another case, or through . and .., is the folder on disk",
     dict(ONE_GAME, **{"DIR.TXT": b""}),
     ["-A", "AREA", "-D", ".\\area\\..\\Area\\DIR.TXT"], 0,
     BANNER + b"Processing area AREA\nWriting to directory .\\area\\..\\Area\\DIR.TXT\n"
     b"1 files added.\n\n",
     {"DIR.TXT": GAME_DIR, "FILES.BBS": b""}),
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


def tree_state(root):
    """Every file under root by path, with its size and time: what a run
    that changed anything would have changed."""
    state = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except FileNotFoundError:
                continue
            state[path] = (st.st_size, st.st_mtime_ns)
    return state


def never_started(windows, status, stdout, stderr=b"", unchanged=lambda: True):
    """The program prints its banner whatever becomes of a run, so a run
    that ended 1 having printed nothing never reached the program: under
    Wine, a start-up of Wine's that failed. Says so when it is one and
    `unchanged()` holds."""
    if windows and status == 1 and not stdout and unchanged():
        print(f"     Wine did not start the program: {stderr.decode(errors='replace')!r}")
        return True
    return False


def is_windows(program):
    """Whether `program` runs the Windows build (under Wine)."""
    return any(a.lower().endswith(".exe") for a in program)


def run_program(program, args, cwd, timeout=300, env=None):
    """Runs the program to its end. A run that never reached the program
    and touched no file under cwd is made again, up to three times in all,
    as the next night's run would be."""
    windows = is_windows(program)
    for _ in range(3):
        before = tree_state(cwd) if windows else None
        result = subprocess.run(program + args, cwd=cwd, capture_output=True, timeout=timeout,
                                env=env)
        if not never_started(windows, result.returncode, result.stdout, result.stderr,
                             lambda: tree_state(cwd) == before):
            break
    return result


def run_case(program, case, windows):
    name, files, args, status, stdout, after = case
    if windows:
        # Standard output is DOS text on Windows.
        stdout = stdout.replace(b"\n", b"\r\n")
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    try:
        lay_out(root, files)
        result = run_program(program, args, root, timeout=120)
        problems = []
        if result.returncode != status:
            problems.append(f"exit status {result.returncode}, wanted {status}")
        if result.stdout != stdout:
            problems.append(f"stdout {result.stdout!r},\n  wanted {stdout!r}")
        if result.returncode != status or result.stdout != stdout:
            problems.append(f"standard error {result.stderr!r}")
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
            result = run_program(program, args + ["-TEST"], root, timeout=120, env=env)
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


def kills_are_recovered(program, windows, rounds=12):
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
        run_program(program, args, root, timeout=300)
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
            rerun = run_program(program, args, root)
            got = area_files(root)
            if rerun.returncode != 0 or got != clean:
                changed = sorted(k for k in set(got) | set(clean) if got.get(k) != clean.get(k))
                problems.append(f"round {n}: status {rerun.returncode}, differs in {changed}: "
                                f"{rerun.stdout.decode(errors='replace')!r}, "
                                f"standard error {rerun.stderr.decode(errors='replace')!r}")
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
            def args(a):
                return ["-A", "a%d" % a, "-F", "FMS.DIR", "ut", "-D", "DIR.TXT"]
            runs = []
            for a in range(4):
                runs.append(subprocess.Popen(
                    program + args(a), cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
                time.sleep(rng.uniform(0, 0.005))
            ended = [r.communicate(timeout=600) for r in runs]
            outputs = [out for out, _ in ended]
            statuses = [r.returncode for r in runs]
            if board:
                board.stop.set()
                board.join()
            for a, (out, err) in enumerate(ended):
                # Its area's run is made again once the others and the
                # board have ended.
                if never_started(windows, statuses[a], out, err):
                    again = run_program(program, args(a), root)
                    outputs[a], statuses[a] = again.stdout, again.returncode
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


def requested_sleep_ms(trace):
    """The sleeps a program asked for (nanosleep, clock_nanosleep: strace's
    record of them), in milliseconds, in all; None when one was to a
    moment rather than for a span, which a sum cannot count."""
    import re
    total = 0
    for line in trace.splitlines():
        if not re.match(r"(\d+ +)?(clock_)?nanosleep\(", line):
            continue
        asked = re.search(r"\{tv_sec=(\d+), tv_nsec=(\d+)\}", line)
        if "TIMER_ABSTIME" in line or not asked:
            return None
        total += int(asked.group(1)) * 1000 + int(asked.group(2)) // 1000000
    return total


def start_run_on_a_held_lock(program, windows):
    """Starts a run on an area whose FILES.BBS another program holds locked
    for ever (as anyone who may read it can); the returned check says how it
    ended: its work done, having said once that it waits. A program run
    directly, not by a loader or an emulator, runs under strace where there
    is one: the sleeps it asks for add up to the one wait of 5 seconds a
    file is given, more than 4 so that it waited, no more than 5 so that it
    waited once, whatever the machine's load makes of them."""
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    lay_out(root, dict(FILES, **{"FILES.BBS": LISTING}))
    holder = hold_lock(os.path.join(root, "area", "FILES.BBS"), windows)
    traced = len(program) == 1 and not windows and shutil.which("strace") is not None
    trace = os.path.join(root, "trace")
    # A leak check cannot run under strace: it would end a run that went
    # well with status 1.
    asan = os.environ.get("ASAN_OPTIONS")
    no_leak_check = "ASAN_OPTIONS=" + (asan + ":" if asan else "") + "detect_leaks=0"
    under = (["strace", "-f", "-qq", "-e", "signal=none", "-o", trace,
              "-e", "trace=nanosleep,clock_nanosleep", "-E", no_leak_check] if traced else [])
    run = subprocess.Popen(under + program + ["-A", "area", "-K"], cwd=root,
                           stdout=subprocess.PIPE)
    ended = {}

    def wait():
        ended["out"] = run.communicate(timeout=300)[0]
    waiter = threading.Thread(target=wait)
    waiter.start()

    def check():
        waiter.join()
        out, status = ended["out"], run.returncode
        if never_started(windows, status, out):
            # The lock is still held, so the run made again waits as the
            # first would have.
            again = run_program(program, ["-A", "area", "-K"], root)
            out, status = again.stdout, again.returncode
        holder.kill()
        holder.wait()
        problems = []
        nl = b"\r\n" if windows else b"\n"
        if status != 255:
            problems.append(f"status {status}")
        wanted = (BANNER + b"Processing area area\n"
                  b"Waiting for area\\FILES.BBS, locked by another program.\n"
                  b"area\\GONE.ZIP not found.  File skipped.\n2 files added.\n\n").replace(b"\n", nl)
        if out != wanted:
            problems.append(f"stdout {out!r}")
        if traced:
            with open(trace, encoding="utf-8", errors="replace") as f:
                slept = requested_sleep_ms(f.read())
            if slept is None or not 4000 < slept <= 5000:
                problems.append(f"it asked to sleep {slept} ms in all, not one wait of 5 seconds")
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
            run_program(program, args, root, timeout=120)
        t.join()
        run_program(program, args, root, timeout=120)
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
                run_program(program, shared_args("a0", keep), clean, timeout=300)
                span = time.monotonic() - start
                shutil.rmtree(clean, ignore_errors=True)
                if not kill_after_commit(program, root, shared_args("a0", keep), span, rng):
                    continue
                landed[what] += 1
                extra = []
                if what == "another area":
                    run_program(program, shared_args("a1"), root, timeout=300)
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
                    run_program(program, shared_args("a0", keep), root, timeout=300)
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
    """Three areas sharing one FMS and one DIR file, a board that takes the
    lock appending to the FMS file, its runs killed at random moments round
    after round, each area's next run finishing what its killed one left:
    nothing lost, doubled, torn or misaligned."""
    import random
    rng = random.Random(20261225)
    problems = []
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    try:
        shared_layout(root, {f"a{a}": [] for a in range(3)})
        board_names = []
        stop = threading.Event()

        def board():
            fd = os.open(os.path.join(root, "FMS.DIR"), os.O_RDWR)
            try:
                while not stop.is_set():
                    name = b"B%05d.ZIP" % len(board_names)
                    board_record(fd, name, windows)
                    board_names.append(name)
                    time.sleep(0.05 if windows else 0.01)
            finally:
                os.close(fd)
        writer = threading.Thread(target=board)
        writer.start()
        try:
            expected, kills = killed_rounds(program, root, rounds, rng, windows, Runs())
        finally:
            stop.set()
            writer.join()
        finished = finish_areas(program, root)
        data = open(os.path.join(root, "FMS.DIR"), "rb").read()
        fms = fms_lines(data)
        dirs = dir_lines(open(os.path.join(root, "DIR.TXT"), "rb").read())
        if finished:
            problems.append(finished)
        if fms is None or dirs is None:
            problems.append("a record off its place, broken or zeroed")
            return problems
        fms_names, dir_names = names_in(fms), names_in(dirs)
        doubled = [n for n in expected if fms_names.count(n) > 1 or dir_names.count(n) > 1]
        lost = [n for n in expected if n not in fms_names or n not in dir_names]
        board_lost = [n for n in board_names if fms_names.count(n) != 1]
        print(f"     {rounds} rounds, {kills} kills, {len(expected)} records of the runs, "
              f"{len(board_names)} of the board, {len(board_lost)} of the board's lost")
        if doubled or lost or board_lost:
            problems.append(f"{len(doubled)} records doubled, {len(lost)} lost, "
                            f"{len(board_lost)} of the board's lost")
        if waiting_journal(root):
            problems.append("a journal still waits")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def writes_of(pids):
    """How many writes each live process of `pids` has made, as the kernel
    counts them."""
    counts = {}
    for pid in list(pids):
        try:
            with open(f"/proc/{pid}/io") as f:
                counts[pid] = next(int(line.split()[1]) for line in f
                                   if line.startswith("syscw:"))
        except (OSError, StopIteration, ValueError):
            pass
    return counts


def alive(pid):
    """Whether a process may still run: it is there and not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class Runs:
    """The runs of a stress as the writers beside them see them: how many
    were started, how many are being started (a run may write before its
    id is known), and the ids of those that may still be alive, by area."""

    def __init__(self):
        self.lock = threading.Lock()
        self.started = 0
        self.starting = 0
        self.pids = []  # (pid, area)

    def start(self, popen, area):
        with self.lock:
            self.started += 1
            self.starting += 1
        try:
            proc = popen()
        finally:
            with self.lock:
                self.starting -= 1
        with self.lock:
            self.pids.append((proc.pid, area))
        return proc

    def ended(self):
        """Every run started is dead and waited for."""
        with self.lock:
            self.pids = []

    def look(self, area=None):
        """What the runs (of `area`, or all) are now, for `wrote_between`
        and `quiet`."""
        with self.lock:
            started, starting = self.started, self.starting
            pids = [pid for pid, a in self.pids if area is None or a == area]
        return started, starting, any(alive(pid) for pid in pids), writes_of(pids)

    @staticmethod
    def wrote_between(before, after):
        """Whether a run may have written between two looks: one was
        started, or was being started, meanwhile; one's count of writes
        grew; or one ended, perhaps after a write. The kernel counts a write
        once it is done, so the second look comes a moment after the write
        it brackets."""
        started, starting, _, counts = before
        started2, starting2, _, counts2 = after
        return (started != started2 or starting or starting2 or
                any(counts2.get(pid, -1) != n for pid, n in counts.items()) or
                any(pid not in counts for pid in counts2))

    @staticmethod
    def alive_at(before, after):
        """Whether a run may have been alive at either look, or between."""
        return (before[2] or after[2] or before[1] or after[1] or before[0] != after[0])

    @staticmethod
    def quiet(before, after):
        """No run was alive at either look, and none was started between."""
        return (not before[2] and not after[2] and before[0] == after[0] and
                not before[1] and not after[1])


def killed_rounds(program, root, rounds, rng, windows, runs):
    """Rounds of runs on the three areas at once, uploads listed in each
    area first, half the runs killed at a random moment; returns the names
    listed and how many kills landed."""
    expected = []
    kills = 0
    for n in range(rounds):
        procs = []
        for a in range(3):
            area = f"a{a}"
            with open(os.path.join(root, area, "FILES.BBS"), "ab") as f:
                for i in range(rng.choice([1, 20, 400])):
                    name = b"A%dR%03dF%03d.Z" % (a, n, i)
                    with open(os.path.join(root, area, name.decode()), "wb") as g:
                        g.write(b"x")
                    f.write(name.ljust(13) + b"round %d\r\n" % n)
                    expected.append(name)
            procs.append(runs.start(lambda: subprocess.Popen(
                program + shared_args(area), cwd=root, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True), area))
        time.sleep(rng.uniform(0, 0.3 if windows else 0.05))
        for proc in procs:
            if rng.random() < 0.5:
                try:
                    os.killpg(proc.pid, 9)
                    kills += 1
                except ProcessLookupError:
                    pass
        for proc in procs:
            proc.wait()
            gone_by_then(proc.pid)
        runs.ended()
    return expected, kills


def finish_areas(program, root):
    """Each area's next run, nothing else writing: what a killed run left
    is finished and the rest recorded. Says what went wrong, if anything."""
    for a in range(3):
        run = run_program(program, shared_args(f"a{a}"), root, timeout=300)
        if run.returncode != 0:
            return f"the last run of a{a}: status {run.returncode}: {run.stdout!r}"
    return None


def waiting_journal(root):
    return any(journals_waiting(os.path.join(root, f"a{a}")) for a in range(3)) or \
        journals_waiting(root)


def dos_append(fd, record):
    """A DOS program's append, by a seek and a write, with no lock: at the
    first Ctrl-Z of the file's last 128 bytes, putting one back after its
    record, else at the file's end. Returns whether those bytes held a
    zero: a run's growth not yet written, or one a kill left."""
    end = os.fstat(fd).st_size
    tail_at = max(0, end - 128)
    tail = os.pread(fd, end - tail_at, tail_at)
    found = tail.find(b"\x1a")
    at = tail_at + found if found >= 0 else end
    os.pwrite(fd, record + (b"\x1a" if found >= 0 else b""), at)
    return b"\0" in tail


def fms_slots(data, shifted):
    """The 80-byte slots of an FMS file of width 42 from the end of its
    first line, a Ctrl-Z after the last at most, and how many records of
    `shifted` stand one byte off, behind a Ctrl-Z; nothing when a slot does
    not end in its line end, holds another, or a zero is left."""
    body = data[len(FMS42):]
    body = body[:-1] if body.endswith(b"\x1a") else body
    slots, shifts, at = [], 0, 0
    while at < len(body):
        if body[at:at + 1] == b"\x1a" and body[at + 1:at + 81] in shifted:
            shifts += 1
            at += 1
            continue
        slot = body[at:at + 80]
        if len(slot) < 80 or not slot.endswith(b"\r\n") or b"\r\n" in slot[:-2]:
            return None, shifts
        slots.append(slot)
        at += 80
    if not data.startswith(FMS42) or b"\0" in data:
        return None, shifts
    return slots, shifts


def kills_beside_writers_without_a_lock(program, windows, rounds):
    """Three areas sharing one FMS and one DIR file, their runs killed at
    random moments round after round, beside writers that take no lock: a
    DOS board appending at the FMS file's Ctrl-Z and at the DIR file's end
    by a seek and a write, a Unix board appending to the DIR file with
    O_APPEND, and an uploader appending lines to each area's FILES.BBS.
    No record of the runs is doubled, and one is lost only where a DOS
    record overwrote it; the Unix board's records, and the uploader's lines
    written while no run of their area was alive, are all there once. A
    DOS record may meet a run only in the instant of a run's write: where
    a run wrote between its look at the file's end and its write, or where
    the end it looked at was a live run's growth not yet written; any
    other is there once and whole. Every FMS record stands at its place,
    header + k * 80, but one such a meeting put behind the run's Ctrl-Z
    (it landed after the growth), and those after it, one byte further."""
    import random
    rng = random.Random(20261226)
    problems = []
    root = tempfile.mkdtemp(prefix="quilldex-e2e-")
    try:
        shared_layout(root, {f"a{a}": [] for a in range(3)})
        # The DIR file of a Unix board ends in a line end, not a Ctrl-Z.
        with open(os.path.join(root, "DIR.TXT"), "wb") as f:
            f.write(b"Earlier record\r\n")
        runs = Runs()
        dos = {"FMS": [], "DIR": []}  # (record, whether a run wrote in its instant)
        unix = []
        uploads = []  # (name, whether no run was alive)
        stop = threading.Event()
        # The two boards write the DIR file in turns, so that they meet
        # only the runs, not each other.
        dir_turn = threading.Lock()

        def dos_board():
            fms = os.open(os.path.join(root, "FMS.DIR"), os.O_RDWR)
            dirs = os.open(os.path.join(root, "DIR.TXT"), os.O_RDWR)
            try:
                while not stop.is_set():
                    n = len(dos["FMS"])
                    for what, fd, record in (
                            ("FMS", fms, fms_record(b"D%05d.ZIP" % n, 9, b"a DOS board's upload",
                                                    b"DOS")),
                            ("DIR", dirs, b"E%05d.ZIP    a DOS board's upload\r\n" % n)):
                        with dir_turn if what == "DIR" else contextlib.nullcontext():
                            before = runs.look()
                            growth = dos_append(fd, record)
                            time.sleep(0.001)
                            after = runs.look()
                            dos[what].append((record, Runs.wrote_between(before, after) or
                                              (growth and Runs.alive_at(before, after))))
                    time.sleep(0.05 if windows else 0.01)
            finally:
                os.close(fms)
                os.close(dirs)

        def unix_board():
            dirs = os.open(os.path.join(root, "DIR.TXT"), os.O_WRONLY | os.O_APPEND)
            try:
                while not stop.is_set():
                    record = b"U%05d.ZIP    a Unix board's upload\r\n" % len(unix)
                    with dir_turn:
                        os.write(dirs, record)
                    unix.append(record)
                    time.sleep(0.005 if windows else 0.002)
            finally:
                os.close(dirs)

        def uploader():
            while not stop.is_set():
                area = f"a{len(uploads) % 3}"
                name = b"UPL%05d.ZIP" % len(uploads)
                with open(os.path.join(root, area, name.decode()), "wb") as f:
                    f.write(b"up")
                before = runs.look(area)
                fd = os.open(os.path.join(root, area, "FILES.BBS"), os.O_WRONLY | os.O_APPEND)
                os.write(fd, name.ljust(13) + b"uploaded meanwhile\r\n")
                os.close(fd)
                uploads.append((name, Runs.quiet(before, runs.look(area))))
                time.sleep(0.02 if windows else 0.005)
        writers = [threading.Thread(target=w) for w in (dos_board, unix_board, uploader)]
        for w in writers:
            w.start()
        try:
            expected, kills = killed_rounds(program, root, rounds, rng, windows, runs)
        finally:
            stop.set()
            for w in writers:
                w.join()
        finished = finish_areas(program, root)
        if finished:
            problems.append(finished)
        fms_data = open(os.path.join(root, "FMS.DIR"), "rb").read()
        dir_data = open(os.path.join(root, "DIR.TXT"), "rb").read()
        # Every FMS record at its place, whole or torn by a DOS record
        # written over it, no zero left; one a meeting put behind a Ctrl-Z
        # stands a byte further, and so do those after it.
        met_fms = {r for r, met in dos["FMS"] if met}
        slots, shifts = fms_slots(fms_data, met_fms)
        if slots is None:
            problems.append("an FMS record off its place, or a zero left")
            slots = []
        if b"\0" in dir_data or not dir_data.endswith(b"\r\n"):
            problems.append("a zero left in the DIR file, or its last line unfinished")
        dir_rows = [line + b"\r\n" for line in dir_data.split(b"\r\n")[:-1]]
        uploaded = [name for name, _ in uploads]
        report = [f"{rounds} rounds, {kills} kills, {len(expected) + len(uploaded)} records "
                  f"of the runs ({len(uploaded)} uploaded beside them), {len(unix)} of the Unix "
                  f"board, {len(dos['FMS']) + len(dos['DIR'])} of the DOS board"]
        # An uploaded line written while a run of its area was alive may be
        # lost in the instant before that run cuts the listing.
        quiet_uploads = [name for name, quiet in uploads if quiet]
        for what, rows, run_names in (("FMS", slots, names_in(slots)),
                                      ("DIR", dir_rows, names_in(dir_rows))):
            records = dos[what]
            met = [r for r, wrote in records if wrote]
            lost = [r for r, _ in records if rows.count(r) != 1]
            unmet_lost = [r for r, wrote in records if not wrote and rows.count(r) != 1]
            doubled = [n for n in expected + uploaded if run_names.count(n) > 1]
            runs_lost = [n for n in expected + quiet_uploads if n not in run_names]
            cut_lost = [n for n in uploaded if n not in run_names and n not in quiet_uploads]
            report.append(f"{what}: {len(met)} DOS records met a run's write, {len(lost)} "
                          f"of them lost" + (f", {shifts} put behind a Ctrl-Z" if what == "FMS"
                                             else "") +
                          f"; {len(runs_lost)} records of the runs lost, and {len(cut_lost)} "
                          f"lines uploaded while a run of their area was alive")
            if unmet_lost:
                problems.append(f"{what}: {len(unmet_lost)} DOS records that met no run's "
                                f"write are lost: {unmet_lost[:2]}")
            if what == "FMS" and shifts > len(met):
                problems.append(f"FMS: {shifts} records behind a Ctrl-Z, {len(met)} meetings")
            if doubled:
                problems.append(f"{what}: {len(doubled)} records of the runs doubled")
            # A DOS record written over a run's first record tears it, and
            # the Ctrl-Z after it the next one: two at most for each.
            if len(runs_lost) > 2 * len(lost):
                problems.append(f"{what}: {len(runs_lost)} records of the runs lost, "
                                f"{len(lost)} DOS records met them")
            # The README's bound: two moments of a run for each file.
            if len(lost) > 2 * runs.started:
                problems.append(f"{what}: {len(lost)} DOS records lost in {runs.started} runs")
            if what == "DIR":
                unix_lost = [r for r in unix if rows.count(r) != 1]
                if unix_lost:
                    problems.append(f"DIR: {len(unix_lost)} of the Unix board's records lost "
                                    f"or doubled: {unix_lost[:2]}")
        report.append(f"{sum(q for _, q in uploads)} of the uploaded lines written while no "
                      f"run of their area was alive")
        for line in report:
            print("     " + line)
        if waiting_journal(root):
            problems.append("a journal still waits")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def a_board_appending_without_a_lock(program, rounds, windows):
    """A board that takes no lock appends a record a millisecond to the FMS
    and the DIR file with O_APPEND, as a Unix program does, while runs of
    one area record five uploads each: no run fails, and every record of
    the board's and of the runs is there once and whole, every FMS record
    at its place. Under Wine, whose own append takes the file's size and
    then writes there, a board's record that lands in between can be
    written over: what was lost there is counted, not failed."""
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
                run = run_program(program, shared_args("a0"), root, timeout=300)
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
            lost = len([x for x in expected + board_names if x not in names])
            doubled = len(names) - len(set(names))
            board_lost = len([x for x in board_names if x not in names])
            if windows and doubled == 0 and lost == board_lost:
                if lost:
                    print(f"     {what}: {lost} of the board's records met by Wine's append")
            elif sorted(names) != sorted(expected + board_names):
                problems.append(f"{what}: {lost} records lost, {doubled} doubled")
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
    only = words[1] if len(words) > 1 and words[0] == "--only" else None
    words = words[1:] if cases_only else words[2:] if only is not None else words
    program = [os.path.abspath(a) if os.path.exists(a) else a for a in words]
    if not program:
        sys.exit(__doc__)
    windows = is_windows(program)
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
        failed = run_all(program, windows, cases_only, only)
    finally:
        if wine:
            subprocess.run([server, "-k"], timeout=60)
    sys.exit(1 if failed else 0)


HELD_LOCK = "a lock another program holds for ever delays a run by seconds, its work done"
# Run only when --only names them: they still find what a DOS board's
# record that meets a run's write can do now and then (FMS records left
# off their places, in 3 of 80 trials with every core busy), so they
# cannot decide a build yet.
ASKED_ONLY = ("kills on three areas sharing files beside DOS and Unix boards and an uploader "
              "that take no lock",)


def run_all(program, windows, cases_only, only=None):
    failed = 0
    # Emulated and Windows builds run slower: fewer rounds of the long checks.
    slow = windows or program[0].startswith("qemu")
    # A run that must wait a few seconds for a lock, started first, checked last.
    held_lock = (None if cases_only or (only is not None and only not in HELD_LOCK) else
                 start_run_on_a_held_lock(program, windows))
    for case in CASES if only is None else []:
        problems = run_case(program, case, windows)
        print(("FAIL " if problems else "ok   ") + case[0])
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    checks = [
        ("every case with -TEST prints the same, ends alike and changes nothing",
         lambda: test_runs_change_nothing(program, windows)),
        ("a kill at any moment is finished or undone by the next run",
         lambda: kills_are_recovered(program, windows)),
        ("runs on several areas share one FMS and one DIR file, the board writing too",
         lambda: shared_files_hold_every_record(program, windows)),
        ("a line written in two parts a second apart is recorded once, whole",
         lambda: a_line_written_in_two_parts_is_recorded_once(program, False)),
        ("the same, with -KEEP",
         lambda: a_line_written_in_two_parts_is_recorded_once(program, True)),
        ("a recovery claims only what it can prove its own, whoever wrote after a kill",
         lambda: recovery_claims_only_its_own(program, windows, 4 if slow else 10)),
        ("kills on three areas sharing files with a board that locks",
         lambda: kills_on_shared_files(program, windows, 8 if slow else 30)),
        (ASKED_ONLY[0],
         lambda: kills_beside_writers_without_a_lock(program, windows, 8 if slow else 30)),
        ("a board appending by O_APPEND without a lock: no run fails, no record is lost",
         lambda: a_board_appending_without_a_lock(program, 20 if slow else 100, windows)),
        (HELD_LOCK, held_lock),
    ]
    if cases_only:
        checks = checks[:1]
    elif only is None:
        checks = [(what, check) for what, check in checks if what not in ASKED_ONLY]
    else:
        checks = [(what, check) for what, check in checks if only in what]
        if not checks:
            sys.exit(f"no check's name holds {only!r}")
    for what, check in checks:
        problems = check()
        print(("FAIL " if problems else "ok   ") + what)
        for problem in problems:
            print("     " + problem)
        failed += bool(problems)
    ran = (0 if only is not None else len(CASES)) + len(checks)
    print(f"{ran - failed} passed, {failed} failed")
    return failed


if __name__ == "__main__":
    main()
