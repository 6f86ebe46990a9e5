#!/bin/sh
# Runs quilldex on the example upload area copied into the build tree and
# shows FILES.BBS and the directory files before and after.
# Usage: show.sh path/to/quilldex path/to/copied/examples
set -u
program=$1
area=$2/area

# Upload times, as the files would carry them on the board's disk.
touch -d '1993-02-01 10:00:00 UTC' "$area/PKZ204G.EXE"
touch -d '1991-03-07 14:20:00 UTC' "$area/TOOLKIT.ZIP"
touch -d '1994-11-30 23:30:00 UTC' "$area/QMODEM.ZIP"
touch -d '1990-06-15 08:00:00 UTC' "$area/LIST90.ZIP"
touch -d '2001-09-09 01:46:40 UTC' "$area/4dos.zip"
touch -d '1995-05-20 18:00:00 UTC' "$area/MAZE.ZIP"

show() {
  # The board's files are CP437 text with CR LF line ends.
  iconv -f CP437 -t UTF-8 "$1" 2>/dev/null | tr -d '\r' || tr -d '\r' < "$1"
}

echo "=== FILES.BBS before the run ==="
show "$area/FILES.BBS"
echo
# -ID: MAZE.ZIP came without a description, and takes the one its
# FILE_ID.DIZ gives. -EXTENDED: the lines under PKZ204G.EXE and QMODEM.ZIP,
# and the DIZ's second line, go on describing their files in the records.
echo "=== quilldex -AREA . -FMS FMS.DIR ut -DIR DIR.TXT -KEEP -ID -EXTENDED ==="
cd "$area" || exit 1
"$program" -AREA . -FMS FMS.DIR ut -DIR DIR.TXT -KEEP -ID -EXTENDED
status=$?
echo "=== exit status: $status ==="
echo
echo "=== FILES.BBS after the run (entries processed now carry the mark «) ==="
show FILES.BBS
echo
echo "=== FMS.DIR (its first line set the description width of 42) ==="
show FMS.DIR
echo
echo "=== DIR.TXT ==="
show DIR.TXT
exit 0
