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
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# text IN OUT: a serial console's bytes as text: each CR LF (the console's line end, as a DOS
# program's text-mode output has it) read as LF, every other byte as it is.
text() { perl -0777 -pe 's/\r\n/\n/g' "$1" >"$2"; }

# run NAME [run-qemu options] IMAGE ARGS...: COM1's bytes in $WORK/NAME.raw, as text in
# $WORK/NAME.out, the status in $WORK/NAME.rc
run() {
  local name=$1
  shift
  local rc=0
  "$RUN_QEMU" --accel "$ACCEL" "$@" >"$WORK/$name.raw" || rc=$?
  text "$WORK/$name.raw" "$WORK/$name.out"
  echo "$rc" >"$WORK/$name.rc"
}

# An image with the runtime's user view writes a title line ("-- ... --") first and, after the
# program, a line end, the delimiter line and the verdict. The program's bytes are those
# between the title line and that line end.
DELIMITER="-- the program has ended; the verdict follows --"

# user_view_parts TEXT-FILE PREFIX: PREFIX.title (the title without its marks), PREFIX.program
# (the program's bytes), PREFIX.verdict (the lines after the delimiter); false when the text
# does not have that shape.
user_view_parts() {
  perl -0777 -e '
    my ($in, $prefix) = @ARGV;
    open(my $f, "<", $in) or exit 1; binmode $f; local $/; my $t = <$f>;
    $t =~ /\A-- (.*?) --\n(.*)\n\Q'"$DELIMITER"'\E\n(.*)\z/s or exit 1;
    for (["title", "$1\n"], ["program", $2], ["verdict", $3]) {
      open(my $o, ">", "$prefix.$_->[0]") or exit 1; binmode $o; print $o $_->[1];
    }' "$1" "$2"
}

# expect_program_file NAME FILE: a user-view run's program bytes are exactly FILE's.
expect_program_file() {
  local name=$1 file=$2
  if ! user_view_parts "$WORK/$name.out" "$WORK/$name"; then
    fail "$name: no title line and verdict around the program's output"
    return
  fi
  if ! cmp -s "$WORK/$name.program" "$file"; then
    fail "$name: the program's output differs from $(basename "$file")"
    diff <(od -c "$file") <(od -c "$WORK/$name.program") >&2 || true
  fi
}

# expect_verdict NAME TEXT: a user-view run's verdict lines are TEXT (lines joined by \n).
expect_verdict() {
  local name=$1 want=$2
  user_view_parts "$WORK/$name.out" "$WORK/$name" || { fail "$name: no verdict"; return; }
  [ "$(cat "$WORK/$name.verdict")" = "$want" ] || fail "$name: verdict '$(cat "$WORK/$name.verdict")', expected '$want'"
}

# The build's version as the title shows it: the project's version and the commit.
SOURCE_DIR=$(cd "$HERE/../.." && pwd)
PROJECT_VERSION=$(sed -n 's/^project(bringup VERSION \([0-9.]*\) .*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
COMMIT=$(git -C "$SOURCE_DIR" describe --always --dirty --abbrev=8 2>/dev/null || echo unknown)
VERSION_TEXT="$PROJECT_VERSION ($COMMIT)"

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

# The last row of a run's screen: the plain runtime's end line, or the user view's prompt.
END_ROW='^(exit status [0-9]*; halted\.|Press any key to restart)$'

# boot_screen NAME SECONDS QEMU-ARGUMENTS...: boots a machine without the exit device, as a
# PC is, and reads its screen through QEMU's monitor until the run's end ("exit status N;
# halted.", or the user view's "Press any key to restart") appears or SECONDS pass. COM1 in
# $WORK/NAME.serial, the screen in $WORK/NAME.screen, its last dump in $WORK/NAME.vga. The
# text memory is read at SCREEN_BASE (default 0xb8000; 0xb0000 for a monochrome adapter).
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
    echo "pmemsave ${SCREEN_BASE:-0xb8000} 4000 \"$dump\"" >&"$fd"
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ "$(stat -c %s "$dump" 2>/dev/null || echo 0)" = 4000 ] && break
      sleep 0.05
    done
    [ -f "$dump" ] || continue
    screen_text "$dump" >"$WORK/$name.screen.new"
    # The end line may be on the screen while the program still moves the text (a scroll after
    # it): done only when two dumps in a row agree.
    if grep -Eq "$END_ROW" "$WORK/$name.screen.new" &&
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

# expect_user_screen NAME SERIAL-TEXT: the screen of a user-view run shows the title line, the
# program's lines as a terminal shows them, the verdict and the prompt, and nothing else.
expect_user_screen() {
  local name=$1 serial=$2
  user_view_parts "$serial" "$WORK/$name.want-parts" || { fail "$name: the serial console has no user view"; return; }
  {
    fold -w 80 "$WORK/$name.want-parts.title"
    expand -t 8 "$WORK/$name.want-parts.program" | sed 's/ *$//'
    [ -s "$WORK/$name.want-parts.program" ] && [ "$(tail -c 1 "$WORK/$name.want-parts.program" | od -An -c | tr -d ' ')" != '\n' ] && echo
    # (A serial console that saw the end carries the prompt after the verdict as well.)
    grep -v '^Press any key to restart$' "$WORK/$name.want-parts.verdict" || true
    echo "Press any key to restart"
  } | sed 's/ *$//' >"$WORK/$name.screen-want"
  local rows i
  rows=$(wc -l <"$WORK/$name.screen-want")
  for ((i = rows; i < 25; i++)); do echo; done >>"$WORK/$name.screen-want"
  if ! cmp -s "$WORK/$name.screen" "$WORK/$name.screen-want"; then
    fail "$name: the screen differs from the title, the program's output, the verdict and the prompt"
    diff "$WORK/$name.screen-want" "$WORK/$name.screen" >&2 || true
  fi
}

# nmi_after_end NAME QEMU-ARGUMENTS...: boots a machine without the exit device, as a PC is;
# once its screen shows the run's end (END_ROW, twice alike), sends two NMIs through QEMU's
# monitor (a second one after the first handler's return), reads the screen again, then
# presses a key. COM1 in $WORK/NAME.serial, the screen before the NMIs in $WORK/NAME.before,
# after them in $WORK/NAME.screen; $WORK/NAME.after_key says whether QEMU (-no-reboot) then
# "ended" (the user view's restart) or kept "running" (the plain halt) for 2 s.
nmi_after_end() {
  local name=$1 fifo pid dump i
  shift
  fifo="$WORK/$name.monitor"
  dump="$WORK/$name.vga"
  mkfifo "$fifo"
  timeout -k 5 90 "$QEMU" -accel "$ACCEL" -display none -no-reboot \
    -serial "file:$WORK/$name.serial" -monitor stdio "$@" <"$fifo" >"$WORK/$name.monitor-log" 2>&1 &
  pid=$!
  exec {fd}>"$fifo"
  screen_dump() {
    rm -f "$dump"
    echo "pmemsave 0xb8000 4000 \"$dump\"" >&"$fd"
    for _ in $(seq 1 40); do
      [ "$(stat -c %s "$dump" 2>/dev/null || echo 0)" = 4000 ] && break
      sleep 0.05
    done
    if [ -f "$dump" ]; then screen_text "$dump" >"$1"; else : >"$1"; fi
  }
  : >"$WORK/$name.before"
  for ((i = 0; i < 240; i++)); do
    sleep 0.25
    screen_dump "$WORK/$name.new"
    if grep -Eq "$END_ROW" "$WORK/$name.new" && cmp -s "$WORK/$name.new" "$WORK/$name.before"; then break; fi
    mv "$WORK/$name.new" "$WORK/$name.before"
  done
  rm -f "$WORK/$name.new"
  echo nmi >&"$fd"
  sleep 0.5
  echo nmi >&"$fd"
  sleep 0.5
  screen_dump "$WORK/$name.screen"
  echo "sendkey ret" >&"$fd"
  echo running >"$WORK/$name.after_key"
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo ended >"$WORK/$name.after_key"
      break
    fi
    sleep 0.02
  done
  kill "$pid" 2>/dev/null || true
  exec {fd}>&-
  wait "$pid" 2>/dev/null || true
}

# symbol IMAGE NAME: the address of NAME in the image's symbol table, 8 hexadecimal digits.
symbol() { nm "$1" | awk -v n="$2" '$3 == n { print $1 }'; }

# expect_exception NAME IMAGE KIND: a run of pc-selftest's "exception KIND" (IMAGE the image
# it ran): status 3; the line before the fault; the report's line, which names the vector, the
# faulting instruction's address as the image's symbols give it, and the error code the
# provoked fault carries (none for #UD and #DE); the general registers as the image set them
# before the fault; EBP, an ESP inside the runtime's stack, EFLAGS as the runtime runs (bit 1
# set, interrupts off) and, for the page fault, CR2 the address written; each line at most
# 79 columns, and nothing more.
expect_exception() {
  local name=$1 image=$2 kind=$3 vector title code eax out=$WORK/$1.out
  case $kind in
    ud) vector=6 title="#UD invalid opcode" code="" eax=0a0a0a0a ;;
    de) vector=0 title="#DE divide error" code="" eax=00000000 ;;
    gp) vector=13 title="#GP general protection" code=0ff8 eax=00000ff8 ;;
    np) vector=11 title="#NP segment not present" code=0050 eax=00000050 ;;
    ss) vector=12 title="#SS stack fault" code=0058 eax=00000058 ;;
    ts) vector=10 title="#TS invalid TSS" code=0060 eax=00000060 ;;
    pf) vector=14 title="#PF page fault" code=0002
      eax=$(printf %08x $((0x$(symbol "$image" pc_selftest_unmapped_page) + 0x123))) ;;
    *) fail "$name: no such exception kind $kind"; return ;;
  esac
  expect_status "$name" 3
  local at want
  at=$(symbol "$image" "pc_selftest_fault_$kind")
  [ -n "$at" ] || { fail "$name: no symbol pc_selftest_fault_$kind in $image"; return; }
  want="processor exception $vector ($title) at 0008:$at${code:+, error $code}"
  [ "$(sed -n 1p "$out")" = "before the fault" ] || fail "$name: the report does not start a line of its own"
  [ "$(sed -n 2p "$out")" = "$want" ] || fail "$name: report line '$(sed -n 2p "$out")', expected '$want'"
  want="eax=$eax ebx=0b0b0b0b ecx=0c0c0c0c edx=0d0d0d0d esi=05050505 edi=0e0e0e0e"
  [ "$(sed -n 3p "$out")" = "$want" ] || fail "$name: registers '$(sed -n 3p "$out")', expected '$want'"
  local line4 low high
  line4=$(sed -n 4p "$out")
  if [[ $line4 =~ ^ebp=0b0e0b0e\ esp=([0-9a-f]{8})\ eflags=([0-9a-f]{8})(\ cr2=([0-9a-f]{8}))?$ ]]; then
    local esp=$((0x${BASH_REMATCH[1]})) eflags=$((0x${BASH_REMATCH[2]})) cr2=${BASH_REMATCH[4]}
    low=$((0x$(symbol "$image" pc_stack)))
    high=$((0x$(symbol "$image" pc_stack_top)))
    { [ "$esp" -gt "$low" ] && [ "$esp" -le "$high" ]; } || fail "$name: esp ${BASH_REMATCH[1]} outside the runtime's stack"
    [ $((eflags & 0x202)) = 2 ] || fail "$name: eflags ${BASH_REMATCH[2]}: not bit 1 set and interrupts off"
    if [ "$kind" = pf ]; then
      [ "$cr2" = "$eax" ] || fail "$name: cr2 '$cr2', expected $eax"
    else
      [ -z "$cr2" ] || fail "$name: cr2 shown for a fault other than a page fault"
    fi
  else
    fail "$name: line 4 '$line4' is not ebp, esp and eflags"
  fi
  [ "$(wc -l <"$out")" = 4 ] || fail "$name: $(wc -l <"$out") lines, not the line before and the report's three"
  awk 'length($0) > 79 { exit 1 }' "$out" || fail "$name: a line longer than 79 columns"
}

# settle FILE: waits until FILE has not grown for 0.3 s (at most 5 s).
settle() {
  local size last=-1 quiet=0 i
  for ((i = 0; i < 100; i++)); do
    sleep 0.05
    size=$(stat -c %s "$1" 2>/dev/null || echo 0)
    if [ "$size" = "$last" ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 6 ] && return
    else
      quiet=0
      last=$size
    fi
  done
}

# grub_menu_keys NAME ISO KEYS...: boots ISO as a CD with the exit device, as a user at the
# menu would: COM1 in $WORK/NAME.com1, COM2 in $WORK/NAME.com2. Once GRUB's menu is on COM1 (its
# countdown line), sends KEYS through QEMU's monitor, each once GRUB has answered the one
# before (COM1 has stopped growing for a moment: GRUB redraws the menu or the edited line
# there), so that a slow or loaded host loses no key; then waits for the end. QEMU's exit
# status in $WORK/NAME.rc.
grub_menu_keys() {
  local name=$1 iso=$2 fifo pid i key rc=0 monitor
  shift 2
  fifo="$WORK/$name.monitor"
  mkfifo "$fifo"
  timeout -k 5 120 "$QEMU" -accel "$ACCEL" -display none -no-reboot -cdrom "$iso" -boot d \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 -serial "file:$WORK/$name.com1" \
    -serial "file:$WORK/$name.com2" -monitor stdio <"$fifo" >"$WORK/$name.monitor-log" 2>&1 &
  pid=$!
  exec {monitor}>"$fifo"
  for ((i = 0; i < 600; i++)); do
    grep -aq "executed automatically" "$WORK/$name.com1" 2>/dev/null && break
    sleep 0.1
  done
  settle "$WORK/$name.com1"
  for key in "$@"; do
    echo "sendkey $key" >&"$monitor"
    settle "$WORK/$name.com1"
  done
  wait "$pid" || rc=$?
  echo "$rc" >"$WORK/$name.rc"
  exec {monitor}>&-
}
