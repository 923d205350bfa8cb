# Helpers of the framebuffer console's tests, sourced after lib.sh.
FONT="$HERE/../../platform/pc/framebuffer_font.cpp"
SCREEN_TOOL="$HERE/framebuffer_screen.py"
MAKE_BOOT_IMAGE="$HERE/../../tools/make-boot-image"

# after_last_handover IN OUT: COM1's bytes after the last hand-over line and GRUB's line ends
# after it ("\n\r" each; a UEFI firmware that copies its console to COM1 shows the line and
# its end twice, interleaved). The program's own output never begins with "\n\r".
after_last_handover() {
  python3 - "$1" "$2" "$HANDOVER" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
mark = sys.argv[3].encode()
at = data.rfind(mark)
rest = data[at + len(mark):] if at >= 0 else b""
while rest.startswith(b"\n\r"):
    rest = rest[2:]
open(sys.argv[2], "wb").write(rest)
sys.exit(0 if at >= 0 else 1)
PY
}

# boot_framebuffer NAME SECONDS QEMU QEMU-ARGUMENTS...: boots a machine without the exit
# device, as a PC is, and, once COM1 carries the hand-over line, reads its framebuffer through
# the monitor's screendump every half second until the screen shows the run's end (the plain
# runtime's "exit status N; halted.", or the user view's "Press any key to restart") in two
# dumps in a row (or the same pixels in three), or SECONDS pass. COM1 in $WORK/NAME.serial,
# the last dump in $WORK/NAME.ppm, its text in $WORK/NAME.screen, the time the boot took in
# $WORK/NAME.seconds.
boot_framebuffer() {
  local name=$1 seconds=$2 qemu=$3 fifo pid i start same=0
  shift 3
  # A write to the monitor after QEMU has gone must not end the loop's shell.
  trap '' PIPE
  fifo="$WORK/$name.monitor"
  mkfifo "$fifo"
  start=$(date +%s.%N)
  timeout -k 5 $((seconds + 10)) "$qemu" -display none -no-reboot \
    -serial "file:$WORK/$name.serial" -monitor stdio "$@" <"$fifo" >"$WORK/$name.monitor-log" 2>&1 &
  pid=$!
  exec {fd}>"$fifo"
  : >"$WORK/$name.screen"
  for ((i = 0; i < seconds * 2; i++)); do
    sleep 0.5
    # Before the hand-over the screen is the firmware's and GRUB's: not read back.
    grep -aqs -- "$HANDOVER" "$WORK/$name.serial" || continue
    rm -f "$WORK/$name.dump.ppm"
    echo "screendump \"$WORK/$name.dump.ppm\"" >&"$fd" 2>/dev/null || break
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ -s "$WORK/$name.dump.ppm" ] && sleep 0.1 && break
      sleep 0.1
    done
    [ -s "$WORK/$name.dump.ppm" ] || continue
    python3 "$SCREEN_TOOL" read "$FONT" "$WORK/$name.dump.ppm" >"$WORK/$name.screen.new" 2>/dev/null || continue
    if grep -Eq "$END_ROW" "$WORK/$name.screen.new" &&
      cmp -s "$WORK/$name.screen.new" "$WORK/$name.screen"; then
      break
    fi
    # A screen too small for whole glyphs cannot be read back: done once the screen has
    # stayed the same for three dumps in a row.
    if cmp -s "$WORK/$name.dump.ppm" "$WORK/$name.ppm"; then
      same=$((same + 1))
      [ "$same" -ge 3 ] && break
    else
      same=0
    fi
    mv "$WORK/$name.screen.new" "$WORK/$name.screen"
    mv "$WORK/$name.dump.ppm" "$WORK/$name.ppm"
  done
  awk -v s="$start" -v e="$(date +%s.%N)" "BEGIN { printf \"%.1f\\n\", e - s }" >"$WORK/$name.seconds"
  rm -f "$WORK/$name.screen.new"
  echo quit >&"$fd"
  exec {fd}>&-
  wait "$pid" || true
}

# expect_framebuffer NAME SERIAL-TEXT STATUS: the framebuffer shows what COM1 carried (as text)
# as a terminal of 80x25 cells shows it, in its colours, with the cursor after it, drawn pixel
# for pixel as the console draws them: for STATUS N, a plain runtime's program output and the
# end line "exit status N; halted."; for STATUS "view", the user view (title bar, program,
# verdict, prompt).
expect_framebuffer() {
  local name=$1 output=$2 status=$3
  if [ ! -s "$WORK/$name.ppm" ]; then
    fail "$name: no screen dump"
    return
  fi
  if ! python3 "$SCREEN_TOOL" compare "$FONT" "$WORK/$name.ppm" "$output" "$status" >"$WORK/$name.compare"; then
    fail "$name: the framebuffer differs from what COM1 carried"
    cat "$WORK/$name.compare" >&2
  fi
}
