#!/usr/bin/env bash
# What an engineer at the PC sees around the bring-up's lines, under QEMU (software
# emulation):
# - the title line: the tool's name, the build's version (project version and commit), the
#   rates as the program received them, the console, any runtime word not understood; every
#   line end on the serial console CR LF; the program's bytes between title and verdict those
#   of the plain run;
# - the verdicts QEMU's machine can give: no controller (the default PC), a processor
#   exception (pc-verdict);
# - console=ttyS1,9600 moves the serial console to QEMU's second serial port, console=none
#   sends nothing; the boot menu, titled with the version, has an entry for COM2 that does so;
# - the screen: title bar, the lines, the verdict in colour, the prompt; the README's picture
#   of it is the one this test draws;
# - after the end a key, or a byte on the serial console, restarts the PC: QEMU (-no-reboot)
#   ends within a second.
source "$(dirname "$0")/lib.sh"

bringup="$IMAGES/bringup.elf"
verdict_image="$IMAGES/pc-verdict.elf"
expected="$HERE/expected/bringup-no-controller.txt"
no_controller="Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status 1)"
screen_png="$IMAGES/../host/tests/screen-png"
font=/usr/share/consolefonts/Unifont-APL8x16.psf.gz
picture="$SOURCE_DIR/docs/images/screen-no-controller.png"

# restart NAME HOW: the bring-up without the exit device, COM1 on a pipe; once the prompt has
# come on COM1, a key through QEMU's monitor (HOW=key) or a byte on COM1 (HOW=serial). The
# seconds from sending it to QEMU's end in $WORK/NAME.took ("none" when QEMU did not end).
restart() {
  local name=$1 how=$2 fifo pipe pid i start end
  fifo="$WORK/$name.monitor"
  pipe="$WORK/$name.com"
  mkfifo "$fifo" "$pipe.in" "$pipe.out"
  exec {com_in}<>"$pipe.in" {com_out}<>"$pipe.out"
  cat <&"$com_out" >"$WORK/$name.serial" &
  local reader=$!
  timeout -k 5 90 "$QEMU" -accel "$ACCEL" -display none -no-reboot -serial "pipe:$pipe" -monitor stdio \
    -kernel "$bringup" -append "" <"$fifo" >"$WORK/$name.monitor-log" 2>&1 &
  pid=$!
  exec {monitor}>"$fifo"
  for ((i = 0; i < 600; i++)); do
    grep -aq "Press any key to restart" "$WORK/$name.serial" && break
    sleep 0.1
  done
  start=$(date +%s%N)
  case $how in
    key) echo "sendkey ret" >&"$monitor" ;;
    serial) printf 'x' >&"$com_in" ;;
  esac
  echo none >"$WORK/$name.took"
  for ((i = 0; i < 100; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      end=$(date +%s%N)
      echo "$(((end - start) / 1000000))" >"$WORK/$name.took"
      break
    fi
    sleep 0.02
  done
  kill "$pid" 2>/dev/null || true
  exec {monitor}>&-
  wait "$pid" 2>/dev/null || true
  kill "$reader" 2>/dev/null || true
  exec {com_in}>&- {com_out}>&-
}

# menu_entry NAME DOWNS: boots the boot image as a CD, COM1 and COM2 to files; once GRUB's
# menu is on COM1, moves DOWNS entries down from the default and chooses the entry.
menu_entry() {
  local name=$1 downs=$2 i keys=()
  for ((i = 0; i < downs; i++)); do keys+=(down); done
  grub_menu_keys "$name" "$IMAGES/bringup.iso" "${keys[@]}" ret
}

menu_entry menu_com2 6 &
run kernel "$bringup" 44100 22050 &
run com2 --qemu-arg -serial --qemu-arg "file:$WORK/com2_port.raw" "$bringup" console=ttyS1,9600 &
run none "$bringup" console=none &
run unknown "$bringup" foo=bar 8000 &
run ud "$verdict_image" exception ud &
boot_screen screen 60 -kernel "$bringup" -append "" &
restart key key &
restart serial serial &
nmi_after_end nmi -kernel "$bringup" -append "" &
wait

# The title, the line ends, the program's bytes and the verdict.
expect_status kernel 1
perl -0777 -ne 'exit(/(?<!\r)\n/ ? 1 : 0)' "$WORK/kernel.raw" || fail "kernel: a line end on COM1 without CR"
expect_program_file kernel "$expected"
expect_verdict kernel "$no_controller"
want="bringup $VERSION_TEXT capture 44100, playback 22050; console ttyS0,115200"
[ "$(cat "$WORK/kernel.title")" = "$want" ] || fail "kernel: title '$(cat "$WORK/kernel.title")', expected '$want'"

expect_status unknown 1
expect_program_file unknown "$expected"
want="bringup $VERSION_TEXT capture 8000, playback default; console ttyS0,115200; not understood: foo=bar"
[ "$(cat "$WORK/unknown.title")" = "$want" ] || fail "unknown: title '$(cat "$WORK/unknown.title")', expected '$want'"

# The console on COM2; nothing on COM1. With console=none nothing at all.
expect_status com2 1
[ -s "$WORK/com2.raw" ] && fail "com2: COM1 carries bytes with console=ttyS1,9600"
text "$WORK/com2_port.raw" "$WORK/com2_port.out"
expect_program_file com2_port "$expected"
expect_verdict com2_port "$no_controller"
grep -q "; console ttyS1,9600$" "$WORK/com2_port.title" || fail "com2: title '$(cat "$WORK/com2_port.title")'"
expect_status none 1
[ -s "$WORK/none.raw" ] && fail "none: COM1 carries bytes with console=none"

# The boot menu: titled with the tool's name and version; its COM2 entry moves the console.
grep -aq "bringup $VERSION_TEXT: PCI audio controller 1E3A:5D27 - help" "$WORK/menu_com2.com1" ||
  fail "menu: no title entry with the version on COM1"
[ "$(cat "$WORK/menu_com2.rc")" = 5 ] || fail "menu: QEMU ended with $(cat "$WORK/menu_com2.rc"), not the program's status 1"
text "$WORK/menu_com2.com2" "$WORK/menu_com2_port.out"
expect_program_file menu_com2_port "$expected"
want="bringup $VERSION_TEXT capture default, playback default; console ttyS1,115200"
[ "$(cat "$WORK/menu_com2_port.title" 2>/dev/null)" = "$want" ] ||
  fail "menu: the COM2 entry's title '$(cat "$WORK/menu_com2_port.title" 2>/dev/null)', expected '$want'"
grep -aq "program's output follows on COM2" "$WORK/menu_com2.com1" || fail "menu: no hand-over line of the COM2 entry"

# A processor exception: the verdict quotes the report's first line.
expect_status ud 3
if user_view_parts "$WORK/ud.out" "$WORK/ud"; then
  line=$(sed -n 2p "$WORK/ud.program")
  [[ $line =~ ^processor\ exception\ 6\ \(#UD\ invalid\ opcode\)\ at\ 0008:[0-9a-f]{8} ]] || fail "ud: report line '$line'"
  expect_verdict ud "Verdict: a processor exception ended the run (exit status 3):
$line"
else
  fail "ud: no title and verdict"
fi

# The screen, its colours, its picture.
text "$WORK/screen.serial" "$WORK/screen.serial-text"
expect_user_screen screen "$WORK/screen.serial-text"
# The attribute of a row's first cell: the title bar white on blue, the verdict white on brown
# (no controller), the prompt bright.
attribute() { od -An -tx1 -j $(($1 * 160 + 1)) -N1 "$WORK/screen.vga" | tr -d ' '; }
prompt=$(($(grep -n '^Press any key to restart$' "$WORK/screen.screen-want" | cut -d: -f1) - 1))
[ "$(attribute 0)" = 1f ] || fail "screen: title row attribute $(attribute 0)"
[ "$(attribute $((prompt - 1)))" = 6f ] || fail "screen: verdict row attribute $(attribute $((prompt - 1)))"
[ "$(attribute "$prompt")" = 0f ] || fail "screen: prompt row attribute $(attribute "$prompt")"
if [ ! -x "$screen_png" ] || [ ! -f "$font" ]; then
  fail "screen: $screen_png or $font is missing (host preset; zlib1g-dev and psf-unifont)"
elif [[ $COMMIT =~ ^[0-9a-f]{8}$ ]]; then
  # The picture shows "<commit>" where the title holds the commit, so that it stays true.
  "$screen_png" "$font" "$WORK/screen.vga" "$IMAGES/screen-no-controller.png" "$COMMIT" "<commit>" ||
    fail "screen: no picture"
  cmp -s "$IMAGES/screen-no-controller.png" "$picture" ||
    fail "screen: docs/images/screen-no-controller.png is not the screen's picture (cp $IMAGES/screen-no-controller.png $picture)"
else
  echo "NOTE: the commit is '$COMMIT' (changes not committed): the README's picture is compared on a clean tree only"
fi

# NMIs during the wait for a key leave the verdict alone: the screen as before them, one
# delimiter and the first verdict on the serial console, no exception; the key still restarts.
cmp -s "$WORK/nmi.before" "$WORK/nmi.screen" || fail "nmi: the screen changed after the NMIs"
text "$WORK/nmi.serial" "$WORK/nmi.serial-text"
[ "$(grep -c -- "^$DELIMITER\$" "$WORK/nmi.serial-text")" = 1 ] || fail "nmi: not one end of the program on COM1"
grep -q '^processor exception' "$WORK/nmi.serial-text" && fail "nmi: an exception report after the end"
sed "/^Press any key to restart\$/d" "$WORK/nmi.serial-text" >"$WORK/nmi_serial.out"
expect_verdict nmi_serial "$no_controller"
[ "$(cat "$WORK/nmi.after_key")" = ended ] || fail "nmi: the key did not restart the PC after the NMIs"

# A key or a byte restarts the PC; under -no-reboot QEMU then ends.
for name in key serial; do
  took=$(cat "$WORK/$name.took")
  grep -aq "Press any key to restart" "$WORK/$name.serial" || fail "$name: no prompt on COM1"
  if [ "$took" = none ]; then
    fail "$name: QEMU still ran 2 s after the $name"
  elif [ "$took" -ge 1000 ]; then
    fail "$name: QEMU ended $took ms after the $name, not within a second"
  fi
done
finish
