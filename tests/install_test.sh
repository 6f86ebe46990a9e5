#!/bin/sh
# Installs quilldex with cmake --install and from its Debian package into
# scratch roots, checks where the files land, and runs the end-to-end cases
# on each installed binary.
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

deb=$("$here/../packaging/make-deb.sh" "$build" "$(dpkg --print-architecture)" "$work/package")
dpkg-deb -f "$deb" Package Version Architecture Depends Section
dpkg -x "$deb" "$work/root"
test -x "$work/root/usr/bin/quilldex"
gzip -t "$work/root/usr/share/man/man1/quilldex.1.gz"
test -f "$work/root/usr/share/doc/quilldex/copyright"
gzip -t "$work/root/usr/share/doc/quilldex/changelog.gz"
gzip -t "$work/root/usr/share/doc/quilldex/README.md.gz"
"$work/root/usr/bin/quilldex" --version
"$python" "$here/e2e/run_e2e.py" --cases-only "$work/root/usr/bin/quilldex" > "$work/e2e.log" ||
  { cat "$work/e2e.log"; exit 1; }
tail -n 1 "$work/e2e.log"
