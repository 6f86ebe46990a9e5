#!/bin/sh
# Builds every release artefact of the checked-out commit into one folder:
# the Debian source package and the binary packages for amd64, arm64 and
# armhf, built from debian/ by dpkg-buildpackage; the Windows zip; and
# SHA256SUMS. Installs, with apt-get (as root, or through sudo), what it
# needs when it is missing, the arm64 and armhf architectures included
# (with their C++ library, which dpkg-shlibdeps reads the dependencies of
# the ARM packages from).
# Every build happens in a fresh folder made from the commit, so a failed
# run leaves nothing the next one meets.
# Usage: release.sh [OUT_DIR]          (default: dist)
# DEB_BUILD_OPTIONS=nocheck leaves out the tests the amd64 build runs.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-dist}
. scripts/needs.sh
checks=yes
case " ${DEB_BUILD_OPTIONS:-} " in *" nocheck "*) checks=no ;; esac
needs_architectures arm64 armhf
set -- git:git dpkg-buildpackage:dpkg-dev dh:debhelper /usr/share/build-essential/list:build-essential \
  cmake:cmake make:make g++:g++ \
  python3:python3 groff:groff-base /usr/include/zlib.h:zlib1g-dev \
  /usr/share/crossbuild-essential-arm64/list:crossbuild-essential-arm64 \
  /usr/share/crossbuild-essential-armhf/list:crossbuild-essential-armhf \
  /usr/lib/aarch64-linux-gnu/libz.so:zlib1g-dev:arm64 \
  /usr/lib/arm-linux-gnueabihf/libz.so:zlib1g-dev:armhf \
  /usr/lib/aarch64-linux-gnu/libstdc++.so.6:libstdc++6:arm64 \
  /usr/lib/arm-linux-gnueabihf/libstdc++.so.6:libstdc++6:armhf \
  x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 \
  /usr/x86_64-w64-mingw32/include/zlib.h:libz-mingw-w64-dev
if [ "$checks" = yes ]; then
  set -- "$@" /usr/include/gtest/gtest.h:libgtest-dev strace:strace /usr/bin/time:time
fi
needs "$@"

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(quilldex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The commit's files, every one dated as the commit.
tree() {
  mkdir -p "$1"
  git archive --format=tar --prefix="quilldex-$version/" HEAD | tar -x -C "$1"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  if [ -n "${QUILLDEX_MAINTAINER:-}" ]; then
    # A packager's own name, in the control file and the changelog alike.
    sed -i "s|^Maintainer: .*|Maintainer: $QUILLDEX_MAINTAINER|" "$1/quilldex-$version/debian/control"
    sed -i "s|^ -- [^>]*>| -- $QUILLDEX_MAINTAINER|" "$1/quilldex-$version/debian/changelog"
  fi
}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

tree "$work/source"
(cd "$work/source/quilldex-$version" && dpkg-buildpackage -S -us -uc -d >/dev/null)
for arch in amd64 arm64 armhf; do
  tree "$work/$arch"
  options="parallel=$jobs ${DEB_BUILD_OPTIONS:-}"
  profiles=
  if [ "$arch" != amd64 ]; then
    # Built with the cross toolchains; their tests cannot run here.
    options="$options nocheck"
    profiles="-Pcross,nocheck -a$arch"
  elif [ "$checks" = no ]; then
    profiles=-Pnocheck
  fi
  echo "building the $arch package"
  # shellcheck disable=SC2086
  (cd "$work/$arch/quilldex-$version" &&
    DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b $profiles) > "$work/$arch.log" 2>&1 ||
    { tail -n 60 "$work/$arch.log"; exit 1; }
  cp "$work/$arch/quilldex_${version}_$arch.deb" "$out/"
done
cp "$work/source/quilldex_$version.dsc" "$work/source/quilldex_$version.tar.xz" "$out/"

tree "$work/windows"
(cd "$work/windows/quilldex-$version" &&
  cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" >/dev/null &&
  python3 packaging/make-zip.py build/windows "$out/quilldex-$version-windows-x86_64.zip")
(cd "$out" && sha256sum -- *.dsc *.tar.xz *.deb *.zip > SHA256SUMS)
cat "$out/SHA256SUMS"
