#!/bin/sh
# Builds quilldex and its tests and runs them all, installing what they need
# when it is missing. Nothing they build or test reads outside the
# repository.
#   sh scripts/test.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/needs.sh
needs g++:g++ cmake:cmake make:make python3:python3 dpkg-deb:dpkg strace:strace /usr/bin/time:time \
  /usr/include/gtest/gtest.h:libgtest-dev /usr/include/zlib.h:zlib1g-dev
cmake --preset default -DQUILLDEX_TESTS=ON >/dev/null
cmake --build --preset default
ctest --preset default
