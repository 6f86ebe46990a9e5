#!/bin/sh
# Builds quilldex and runs it on the bundled example area, installing what
# the build needs when it is missing. The area is copied into the build tree
# first, so the repository stays as it is.
#   sh scripts/example.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/needs.sh
needs g++:g++ cmake:cmake make:make /usr/include/zlib.h:zlib1g-dev
cmake --preset default -DQUILLDEX_TESTS=OFF >/dev/null
cmake --build --preset default --target example
