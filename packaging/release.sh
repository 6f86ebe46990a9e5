#!/bin/sh
# Builds every release artefact of the checked-out commit into one folder:
# the Debian packages for amd64, arm64 and armhf, the Windows zip, and
# SHA256SUMS. Needs g++, g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf,
# g++-mingw-w64-x86-64, zlib for each (zlib1g-dev, zlib1g-dev:arm64,
# zlib1g-dev:armhf, libz-mingw-w64-dev), groff and dpkg.
# Usage: release.sh [OUT_DIR]          (default: dist)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-dist}
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(quilldex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$out"
mkdir -p "$out"
for preset in release arm64 armhf windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
packaging/make-deb.sh build/release amd64 "$out"
packaging/make-deb.sh build/arm64 arm64 "$out"
packaging/make-deb.sh build/armhf armhf "$out"
python3 packaging/make-zip.py build/windows "$out/quilldex-$version-windows-x86_64.zip"
(cd "$out" && sha256sum -- *.deb *.zip > SHA256SUMS)
cat "$out/SHA256SUMS"
