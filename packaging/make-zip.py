#!/usr/bin/env python3
"""Builds the Windows zip of a Windows build tree: quilldex.exe, the manual
as text, the README, the licence and the changelog. The same commit gives
the same bytes: every entry carries the commit's date (SOURCE_DATE_EPOCH),
in name order, with fixed permissions.

    make-zip.py BUILD_DIR OUT.zip
"""
import os
import subprocess
import sys
import tempfile
import time
import zipfile


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, out = sys.argv[1], sys.argv[2]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or subprocess.run(
        ["git", "-C", root, "log", "-1", "--format=%ct"], capture_output=True,
        text=True).stdout.strip() or str(int(time.time()))
    # A zip entry's date has no zone and starts in 1980.
    stamp = max(time.gmtime(int(epoch))[:6], (1980, 1, 1, 0, 0, 0))
    with tempfile.TemporaryDirectory() as stage:
        subprocess.run(["cmake", "--install", build, "--prefix", stage, "--strip"], check=True,
                       stdout=subprocess.DEVNULL)
        names = sorted(os.listdir(stage))
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        with zipfile.ZipFile(out, "w") as archive:
            for name in names:
                info = zipfile.ZipInfo(name, date_time=stamp)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 0
                info.external_attr = 0
                with open(os.path.join(stage, name), "rb") as f:
                    data = f.read()
                # Every text in the zip is DOS text, as Notepad and DOS
                # tools read it: CR LF line ends.
                if not name.lower().endswith(".exe"):
                    data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
                archive.writestr(info, data, compresslevel=9)
    print(out)


if __name__ == "__main__":
    main()
