#!/bin/sh
# Builds the Debian package of one build tree: the program, its manual,
# the copyright file and the changelog, with the dependencies the binary
# itself names. The same commit gives the same bytes: every date is the
# commit's (SOURCE_DATE_EPOCH), files are owned by root and in name order.
# Usage: make-deb.sh BUILD_DIR ARCH OUT_DIR      (ARCH: amd64, arm64, armhf)
# QUILLDEX_MAINTAINER sets the Maintainer field for a packager's own build.
set -eu
build=$1
arch=$2
out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(quilldex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
maintainer=${QUILLDEX_MAINTAINER:-"the quilldex authors <quilldex@packaging.invalid>"}
case $arch in
  amd64) tools= ;;
  arm64) tools=aarch64-linux-gnu- ;;
  armhf) tools=arm-linux-gnueabihf- ;;
  *) echo "make-deb.sh: unknown architecture $arch" >&2; exit 2 ;;
esac

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null
doc="$stage/usr/share/doc/quilldex"
mkdir -p "$doc"
cp "$root/packaging/debian/copyright" "$doc/copyright"
gzip -9n -c "$root/packaging/debian/changelog" > "$doc/changelog.gz"
# The README the manual points to, compressed as Debian keeps its documents.
gzip -9n -c "$root/README.md" > "$doc/README.md.gz"

# The libraries the binary needs, and the newest glibc symbol it uses.
binary="$stage/usr/bin/quilldex"
needed=$("${tools}objdump" -p "$binary" | awk '/NEEDED/ { print $2 }')
glibc=$("${tools}objdump" -T "$binary" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' |
  sort -V | tail -n 1)
depends="libc6 (>= $glibc)"
case $needed in *libstdc++*) depends="$depends, libstdc++6 (>= 12)" ;; esac
case $needed in *libgcc_s*) depends="$depends, libgcc-s1 (>= 3.0)" ;; esac
# zlib reads the ZIP uploads; the version its package declares it keeps
# the interface from.
case $needed in *libz.so.1*) depends="$depends, zlib1g (>= 1:1.2.3.3.dfsg-1)" ;; esac

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$binary"
size=$(du -sk --apparent-size "$stage/usr" | cut -f 1)
mkdir "$stage/DEBIAN"
cat > "$stage/DEBIAN/control" <<CONTROL
Package: quilldex
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
Description: adds a BBS upload area's new files to its directory files
 quilldex reads the FILES.BBS listing of a DOS-style bulletin-board upload
 area, checks each new entry's file, appends one record per present file to
 an RBBS FMS directory file and/or a plain DIR file, marks the processed
 entries, and empties, keeps or rewrites FILES.BBS. Every run either
 commits completely or changes nothing, and a run that is killed or cut off
 by a power failure is finished or undone by the next one.
CONTROL
(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb="$out/quilldex_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "$deb"
