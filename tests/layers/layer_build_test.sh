#!/usr/bin/env bash
# A file compiled as a new source of a layer's target is: it must build as it is, and with one
# include that its layer must never make it must not, the compiler finding no such header.
# Usage: layer_build_test.sh BUILD_DIR PROBE HEADER
#   PROBE_as_is and PROBE_planted are the probe's two targets (tests/layers/CMakeLists.txt).
set -uo pipefail
build=$1
probe=$2
header=$3

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

out=$(cmake --build "$build" --target "${probe}_as_is" 2>&1) ||
  fail "${probe}: the file without the include does not build, so the test proves nothing:
$out"
status=0
out=$(cmake --build "$build" --target "${probe}_planted" 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "${probe}: the file including ${header} builds: the layer's path reaches it"
# GCC's words, then clang's.
grep -qE "(${header//./\\.}: No such file or directory|'${header//./\\.}' file not found)" <<<"$out" ||
  fail "${probe}: the file including ${header} fails for another reason than its include:
$out"
echo "${probe}: builds as it is, and including ${header} finds no such header"
