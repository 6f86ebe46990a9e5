#!/bin/sh
# Installs quilldex with cmake --install into a scratch prefix, checks where
# the files land, and runs the end-to-end cases on the installed binary.
# (The Debian packages are built from debian/ by packaging/release.sh, and
# .ci/run checks what they hold.)
# Usage: install_test.sh BUILD_DIR PYTHON
set -eu
build=$1
python=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/quilldex"
gzip -t "$work/prefix/share/man/man1/quilldex.1.gz"
"$python" "$here/e2e/run_e2e.py" --cases-only "$work/prefix/bin/quilldex" > "$work/e2e.log" ||
  { cat "$work/e2e.log"; exit 1; }
tail -n 1 "$work/e2e.log"
