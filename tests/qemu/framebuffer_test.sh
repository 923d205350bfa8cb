#!/usr/bin/env bash
# The framebuffer console at the resolutions and pixel formats a loader may hand over, on
# QEMU's BIOS: GRUB's entry sets gfxpayload after its multiboot line, so GRUB hands the
# program a VESA framebuffer instead of the text screen (as GRUB's EFI build always does).
# Each boot's framebuffer, read back with the monitor's screendump, must show what COM1
# carried, with the cursor after it, pixel for pixel as the console draws it (font, scale,
# centring, colours): the bring-up's user view (the title bar, the program's lines, the verdict
# bar in its colour, the prompt), or pc-selftest's output and end line; 32, 24, 16 and 15
# bits of direct colour, 8-bit indexed colour, a screen twice the text screen's size, and one
# smaller than 640x400. The
# scan takes QEMU's own BIOS32 directory there (it has one); a processor exception shows on
# the framebuffer as on the text screen; and the screen is a terminal there too (pc-selftest's
# screen part: scrolling, tabs, carriage return, backspace, a row longer than 80 columns).
source "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/framebuffer_lib.sh"

# framebuffer_iso NAME IMAGE MODE ARGS...: a BIOS boot image of IMAGE whose one entry hands
# over a framebuffer of MODE.
framebuffer_iso() {
  local name=$1 image=$2 mode=$3
  shift 3
  cat >"$WORK/$name.cfg" <<CFG
serial --unit=0 --speed=115200 --word=8 --parity=no --stop=1
terminal_input serial console
terminal_output serial console
set timeout=0
menuentry "$name" {
  multiboot /boot/bringup.elf $*
  set gfxpayload=$mode
  echo "$HANDOVER"
  terminal_output console
  boot
}
CFG
  "$MAKE_BOOT_IMAGE" "$WORK/$name.iso" "$image" "$WORK/$name.cfg" i386-pc >"$WORK/$name.log" 2>&1 ||
    { fail "$name: no boot image"; cat "$WORK/$name.log" >&2; }
}

cases=(
  "d32 800x600x32 bringup.elf 1"
  "d24 640x480x24 bringup.elf 1"
  "d16 1024x768x16 bringup.elf 1"
  "d15 800x600x15 bringup.elf 1"
  "i8 640x480x8 bringup.elf 1"
  "big 1280x1024x32 bringup.elf 1"
  "small 320x200x32 bringup.elf 1"
  "exception 800x600x32 pc-selftest.elf 3 exception de"
  "terminal 800x600x32 pc-selftest.elf 0 screen"
)
for c in "${cases[@]}"; do
  read -r name mode image status args <<<"$c"
  framebuffer_iso "$name" "$IMAGES/$image" "$mode" $args
done
for c in "${cases[@]}"; do
  read -r name mode image status args <<<"$c"
  boot_framebuffer "$name" 60 "$QEMU" -accel "$ACCEL" -cdrom "$WORK/$name.iso" -boot d &
done
wait

# bringup.elf has the user view: its screen is the title bar, the program's lines, the verdict
# (no controller under QEMU) and the prompt; pc-selftest's the plain runtime's end line.
for c in "${cases[@]}"; do
  read -r name mode image status args <<<"$c"
  echo "$name: $(cat "$WORK/$name.seconds") s"
  after_last_handover "$WORK/$name.serial" "$WORK/$name.com1" || fail "$name: no hand-over line on COM1"
  text "$WORK/$name.com1" "$WORK/$name.out"
  size=$(head -c 20 "$WORK/$name.ppm" 2>/dev/null | sed -n 2p | tr ' ' x)
  [ "${mode%x*}" = "$size" ] || fail "$name: the screen is ${size:-nothing}, not ${mode%x*}"
  if [ "$image" = bringup.elf ]; then
    expect_verdict "$name" "$(printf '%s\n%s' "Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status $status)" \
      "Press any key to restart")"
    expect_framebuffer "$name" "$WORK/$name.out" view
  else
    expect_framebuffer "$name" "$WORK/$name.out" "$status"
  fi
done
grep -q '^processor exception 0 (#DE divide error) at 0008:' "$WORK/exception.out" ||
  fail "exception: no exception line on COM1"
grep -q '^Found BIOS32 Service At Address:  000f6040h$' "$WORK/d32.program" || fail "d32: not QEMU's own directory"
finish
