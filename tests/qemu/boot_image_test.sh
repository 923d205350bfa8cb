#!/usr/bin/env bash
# The boot image (bringup.iso, GRUB) on QEMU's own BIOS, booted as a CD and as a raw disk (as
# a USB stick is), on the pc and q35 machines, default menu entry:
# - with the exit device: COM1 after GRUB's hand-over line is byte for byte what the image
#   writes when QEMU loads it directly (-kernel): the runtime's title line, the bring-up's
#   output and the verdict (no such controller), and the status is 1;
# - without it, as on a PC: the screen shows the title, the same lines, the verdict and the
#   prompt to restart.
# All runs go side by side; each waits out the menu's timeout.
source "$(dirname "$0")/lib.sh"
require_accel

iso="$IMAGES/bringup.iso"
[ -f "$iso" ] || { echo "FAIL: no boot image $iso (cmake --build --preset pc --target boot-image)" >&2; exit 1; }

for machine in pc q35; do
  run "kernel_$machine" --machine "$machine" "$IMAGES/bringup.elf" &
  for medium in cdrom disk; do
    run "iso_${machine}_$medium" --timeout 120 --machine "$machine" "--$medium" "$iso" &
    case $medium in
      cdrom) boot=(-cdrom "$iso" -boot d) ;;
      disk) boot=(-drive "file=$iso,format=raw,snapshot=on" -boot c) ;;
    esac
    boot_screen "screen_${machine}_$medium" 120 -M "$machine" "${boot[@]}" &
  done
done
wait

for machine in pc q35; do
  expect_status "kernel_$machine" 1
  for medium in cdrom disk; do
    name="iso_${machine}_$medium"
    expect_status "$name" 1
    grep -aq "GNU GRUB" "$WORK/$name.out" || fail "$name: no GRUB menu on COM1"
    program_bytes "$WORK/$name.raw" "$WORK/$name.program" || fail "$name: no hand-over line on COM1"
    cmp -s "$WORK/$name.program" "$WORK/kernel_$machine.raw" ||
      { fail "$name: the program's bytes on COM1 differ from the -kernel run's"; diff <(od -c "$WORK/kernel_$machine.raw") <(od -c "$WORK/$name.program") >&2 || true; }

    screen="screen_${machine}_$medium"
    expect_user_screen "$screen" "$WORK/kernel_$machine.out"
    # Without the exit device COM1 carries the same bytes after the hand-over, then the prompt.
    program_bytes "$WORK/$screen.serial" "$WORK/$screen.program" || fail "$screen: no hand-over line on COM1"
    cat "$WORK/kernel_$machine.raw" - <<<$'Press any key to restart\r' >"$WORK/$screen.program-want"
    cmp -s "$WORK/$screen.program" "$WORK/$screen.program-want" || fail "$screen: COM1 differs from the -kernel run's output and the prompt"
  done
done
finish
