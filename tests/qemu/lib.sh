# Helpers for the QEMU tests. Each test script sources this file and is run by CTest as
#   SCRIPT RUN_QEMU IMAGE_DIR
# with the path of tools/run-qemu and the directory that holds the PC images.
set -euo pipefail

RUN_QEMU=${1:?usage: $0 RUN_QEMU IMAGE_DIR}
IMAGES=${2:?usage: $0 RUN_QEMU IMAGE_DIR}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The accelerator of the runs: tcg, or kvm for the variants that CTest registers under KVM.
ACCEL=${QEMU_ACCEL:-tcg}
QEMU=${QEMU:-qemu-system-i386}
# CTest's status for a test that cannot run here.
SKIPPED=77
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
  "$RUN_QEMU" --accel "$ACCEL" "$@" >"$WORK/$name.out" || rc=$?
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

# Under KVM: skip the whole test, saying why, when KVM cannot be used here.
require_accel() {
  [ "$ACCEL" = kvm ] || return 0
  local why
  if ! why=$("$RUN_QEMU" --qemu "$QEMU" --check-kvm); then
    echo "SKIPPED: $why; the same checks run under software emulation"
    exit "$SKIPPED"
  fi
}

# The hand-over line that the boot image's menu entries print last on COM1; GRUB ends its
# lines with "\n\r". The program's own bytes are everything after it.
HANDOVER="-- GRUB hands over; the program's output follows --"

# program_bytes IN OUT: the program's part of a boot image's COM1 output.
program_bytes() {
  local offset
  offset=$(grep -abo -- "$HANDOVER" "$1" | head -1 | cut -d: -f1)
  if [ -z "$offset" ]; then
    : >"$2"
    return 1
  fi
  tail -c +$((offset + ${#HANDOVER} + 3)) "$1" >"$2"
}

# screen_text DUMP: the 25 rows of a dump of the text screen (80x25 character and attribute
# bytes from 0xB8000), the characters only, trailing blanks removed.
screen_text() {
  od -An -v -tu1 -w160 "$1" | awk '{
      line = ""
      for (i = 1; i <= NF; i += 2) line = line sprintf("%c", ($i >= 32 && $i < 127) ? $i : 63)
      sub(/ +$/, "", line)
      print line
    }'
}

# boot_screen NAME SECONDS QEMU-ARGUMENTS...: boots a machine without the exit device, as a
# PC is, and reads its screen through QEMU's monitor until the run's end line ("exit status
# N; halted.") appears or SECONDS pass. COM1 in $WORK/NAME.serial, the screen in
# $WORK/NAME.screen.
boot_screen() {
  local name=$1 seconds=$2 fifo pid dump i
  shift 2
  fifo="$WORK/$name.monitor"
  dump="$WORK/$name.vga"
  mkfifo "$fifo"
  timeout -k 5 $((seconds + 10)) "$QEMU" -accel "$ACCEL" -display none -no-reboot \
    -serial "file:$WORK/$name.serial" -monitor stdio "$@" <"$fifo" >"$WORK/$name.monitor-log" 2>&1 &
  pid=$!
  exec {fd}>"$fifo"
  : >"$WORK/$name.screen"
  for ((i = 0; i < seconds * 4; i++)); do
    sleep 0.25
    rm -f "$dump"
    echo "pmemsave 0xb8000 4000 \"$dump\"" >&"$fd"
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ "$(stat -c %s "$dump" 2>/dev/null || echo 0)" = 4000 ] && break
      sleep 0.05
    done
    [ -f "$dump" ] || continue
    screen_text "$dump" >"$WORK/$name.screen.new"
    # The end line may be on the screen while the program still moves the text (a scroll after
    # it): done only when two dumps in a row agree.
    if grep -q '^exit status [0-9]*; halted\.$' "$WORK/$name.screen.new" &&
      cmp -s "$WORK/$name.screen.new" "$WORK/$name.screen"; then
      break
    fi
    mv "$WORK/$name.screen.new" "$WORK/$name.screen"
  done
  rm -f "$WORK/$name.screen.new"
  echo quit >&"$fd"
  exec {fd}>&-
  wait "$pid" || true
}

# expect_screen NAME PROGRAM-OUTPUT STATUS: the screen shows the program's lines as a
# terminal shows them (tabs every 8 columns), then the end line, and nothing else.
expect_screen() {
  local name=$1 output=$2 status=$3
  { expand -t 8 "$output" | sed 's/ *$//'; echo "exit status $status; halted."; } >"$WORK/$name.screen-want"
  local rows
  rows=$(wc -l <"$WORK/$name.screen-want")
  for ((i = rows; i < 25; i++)); do echo; done >>"$WORK/$name.screen-want"
  if ! cmp -s "$WORK/$name.screen" "$WORK/$name.screen-want"; then
    fail "$name: the screen differs from the program's output and end line"
    diff "$WORK/$name.screen-want" "$WORK/$name.screen" >&2 || true
  fi
}
