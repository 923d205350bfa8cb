# Helpers for the QEMU tests. Each test script sources this file and is run by CTest as
#   SCRIPT RUN_QEMU IMAGE_DIR
# with the path of tools/run-qemu and the directory that holds the PC images.
set -euo pipefail

RUN_QEMU=${1:?usage: $0 RUN_QEMU IMAGE_DIR}
IMAGES=${2:?usage: $0 RUN_QEMU IMAGE_DIR}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME [run-qemu options] IMAGE ARGS...: output in $WORK/NAME.out, status in $WORK/NAME.rc
run() {
  local name=$1
  shift
  local rc=0
  "$RUN_QEMU" "$@" >"$WORK/$name.out" || rc=$?
  echo "$rc" >"$WORK/$name.rc"
}

status_of() { cat "$WORK/$1.rc"; }

expect_status() {
  local name=$1 want=$2 got
  got=$(status_of "$name")
  [ "$got" = "$want" ] || fail "$name: exit status $got, expected $want"
}

# The value of KEY in a run's key=value lines; "<absent>" when the key is missing.
value() {
  local name=$1 key=$2 line
  line=$(grep -m1 "^$key=" "$WORK/$name.out" || true)
  if [ -z "$line" ]; then echo "<absent>"; else echo "${line#*=}"; fi
}

expect_value() {
  local name=$1 key=$2 want=$3 got
  got=$(value "$name" "$key")
  [ "$got" = "$want" ] || fail "$name: $key=$got, expected $want"
}

# Both runs give KEY_A and KEY_B the same value.
expect_same() {
  local name_a=$1 key_a=$2 name_b=$3 key_b=$4 a b
  a=$(value "$name_a" "$key_a")
  b=$(value "$name_b" "$key_b")
  [ "$a" = "$b" ] && [ "$a" != "<absent>" ] || fail "$name_a: $key_a=$a but $name_b: $key_b=$b"
}

# The run's output is exactly the bytes of FILE.
expect_output_file() {
  local name=$1 file=$2
  if ! cmp -s "$WORK/$name.out" "$file"; then
    fail "$name: output differs from $(basename "$file")"
    diff <(od -c "$file") <(od -c "$WORK/$name.out") >&2 || true
  fi
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
