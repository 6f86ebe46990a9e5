#!/bin/sh
# Builds quilldex and its tests and runs them all, installing what they need
# when it is missing, and says which tests were skipped and why. Nothing
# they build or test reads outside the repository.
#   sh scripts/test.sh
set -eu
cd "$(dirname "$0")/.."
. scripts/needs.sh
needs g++:g++ cmake:cmake make:make python3:python3 strace:strace /usr/bin/time:time \
  /usr/include/gtest/gtest.h:libgtest-dev /usr/include/zlib.h:zlib1g-dev
cmake --preset default -DQUILLDEX_TESTS=ON >/dev/null
cmake --build --preset default
log=build/default/test-sh.log
status=0
ctest --preset default > "$log" 2>&1 || status=$?
cat "$log"
# ctest counts a skipped test as passed: say so in plain words, with the
# reason each gave.
skipped=$(grep -c '(Skipped)' "$log" || true)
if [ "$skipped" -gt 0 ]; then
  echo "$skipped of these tests were skipped, and so proved nothing here; their reasons:"
  grep -h -A1 ': Skipped$' build/default/Testing/Temporary/LastTest.log |
    grep -v -e ': Skipped$' -e '^--$' | sort | uniq -c | sed 's/^ */  /'
  if [ "$(id -u)" -ne 0 ]; then
    echo "run sh scripts/test.sh as root to include those that need root"
  fi
fi
exit "$status"
