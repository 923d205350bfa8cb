#!/usr/bin/env bash
# The boot image on UEFI PCs (OVMF): as a CD and as a raw disk (a USB stick), on the q35 and
# pc machines with the 64-bit firmware, and as a CD on q35 with the 32-bit firmware, default
# menu entry, no exit device (as on a PC):
# - COM1, after GRUB's hand-over line, carries the title line, then the scan finding the
#   built-in PCI BIOS's directory and its service, byte for byte as the program prints it under
#   QEMU's BIOS when told to use the built-in PCI BIOS (-kernel ... pcibios=builtin), whose
#   entry and length are the image's own (its symbols), then the verdict (no controller) and
#   the prompt;
# - the framebuffer, read back with the monitor's screendump, shows what COM1 carried as the
#   user view shows it (title bar, the program's lines, the verdict bar in brown, the prompt),
#   drawn with the console's font, layout and colours.
# And pci-probe, booted the same way on q35 with QEMU's AC97 function, reads through the
# built-in PCI BIOS what QEMU's monitor lists ("info pci") for the host bridge and the AC97
# function. All boots go side by side; the time each took is printed.
source "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
source "$HERE/framebuffer_lib.sh"

iso="$IMAGES/bringup.iso"
[ -f "$iso" ] || { echo "FAIL: no boot image $iso (cmake --build --preset pc --target boot-image)" >&2; exit 1; }
OVMF=${OVMF:-/usr/share/ovmf/OVMF.fd}
OVMF32=${OVMF32:-/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd}
OVMF32_VARS=${OVMF32_VARS:-/usr/share/OVMF/OVMF32_VARS_4M.fd}
for f in "$OVMF" "$OVMF32" "$OVMF32_VARS"; do
  [ -f "$f" ] || { echo "FAIL: no UEFI firmware $f (Debian: ovmf, ovmf-ia32)" >&2; exit 1; }
done
uefi64=(qemu-system-x86_64 -bios "$OVMF")
uefi32=(qemu-system-i386 -M q35,smm=on -global driver=cfi.pflash01,property=secure,value=on
        -drive "if=pflash,format=raw,unit=0,readonly=on,file=$OVMF32"
        -drive "if=pflash,format=raw,unit=1,snapshot=on,file=$OVMF32_VARS")

# A boot image of pci-probe with a one-entry menu per function (no timeout).
probe_iso() {
  local name=$1 args=$2
  cat >"$WORK/$name.cfg" <<CFG
serial --unit=0 --speed=115200 --word=8 --parity=no --stop=1
terminal_input serial console
terminal_output serial console
set timeout=0
menuentry "pci-probe $args" {
  multiboot /boot/bringup.elf $args
  echo "$HANDOVER"
  terminal_output console
  boot
}
CFG
  "$MAKE_BOOT_IMAGE" "$WORK/$name.iso" "$IMAGES/pci-probe.elf" "$WORK/$name.cfg" x86_64-efi >"$WORK/$name.log" 2>&1
}

# boot_probe NAME: boots the probe's image on q35 with the AC97 function and, once the probe
# has printed its last line, reads "info pci" from the monitor.
boot_probe() {
  local name=$1 fifo="$WORK/$1.monitor" pid start
  mkfifo "$fifo"
  start=$(date +%s.%N)
  timeout -k 5 130 "${uefi64[@]}" -M q35 -cdrom "$WORK/$name.iso" -display none -no-reboot \
    -audiodev none,id=snd0 -device AC97,audiodev=snd0 \
    -serial "file:$WORK/$name.serial" -monitor stdio <"$fifo" >"$WORK/$name.monitor-raw" 2>&1 &
  pid=$!
  exec {fd}>"$fifo"
  for _ in $(seq 1 240); do
    grep -aqs '^interrupt_link=' "$WORK/$name.serial" && break
    sleep 0.5
  done
  printf 'info pci\nquit\n' >&"$fd"
  exec {fd}>&-
  wait "$pid" || true
  awk -v s="$start" -v e="$(date +%s.%N)" "BEGIN { printf \"%.1f\\n\", e - s }" >"$WORK/$name.seconds"
  sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$WORK/$name.monitor-raw" | tr -d '\r' >"$WORK/$name.info-pci"
  after_last_handover "$WORK/$name.serial" "$WORK/$name.com1" || true
  text "$WORK/$name.com1" "$WORK/$name.out"
}

run kernel_builtin "$IMAGES/bringup.elf" pcibios=builtin &
probe_iso probe_bridge "8086 29c0"
probe_iso probe_ac97 "8086 2415"
boot_probe probe_bridge &
boot_probe probe_ac97 &
for machine in q35 pc; do
  boot_framebuffer "uefi_${machine}_cdrom" 120 "${uefi64[@]}" -M "$machine" -cdrom "$iso" &
  boot_framebuffer "uefi_${machine}_disk" 120 "${uefi64[@]}" -M "$machine" -drive "file=$iso,format=raw,snapshot=on" &
done
boot_framebuffer uefi32_q35_cdrom 120 "${uefi32[@]}" -cdrom "$iso" &
wait

# What the scan prints for the built-in directory: its address, the image's entry and length.
nm_address() { nm "$IMAGES/bringup.elf" | awk -v s="$1" '$3 == s { print $1 }'; }
entry=$(nm_address pc_builtin_pci_entry)
length=$(printf '%08x' $((0x$(nm_address pc_code_end) - 0x$(nm_address pc_code_begin))))
printf '\nScanning For BIOS32 Service Directory\nFound BIOS32 Service At Address:  000e0000h\nDetermining PCI BIOS 32-Bit Entry Address\n\tPCI BIOS 32-Bit Service Entry Address:  %sh\n\tPCI BIOS 32-Bit Service Length:         %sh\nDone.\n' \
  "$entry" "$length" >"$WORK/builtin.want"
no_controller="Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status 1)"
expect_status kernel_builtin 1
expect_program_file kernel_builtin "$WORK/builtin.want"
expect_verdict kernel_builtin "$no_controller"

for name in uefi_q35_cdrom uefi_q35_disk uefi_pc_cdrom uefi_pc_disk uefi32_q35_cdrom; do
  echo "$name: $(cat "$WORK/$name.seconds") s"
  after_last_handover "$WORK/$name.serial" "$WORK/$name.com1" || fail "$name: no hand-over line on COM1"
  text "$WORK/$name.com1" "$WORK/$name.out"
  expect_program_file "$name" "$WORK/builtin.want"
  expect_verdict "$name" "$(printf '%s\n%s' "$no_controller" "Press any key to restart")"
  expect_framebuffer "$name" "$WORK/$name.out" view
done

# The probe's values against the monitor's list, for the function the probe found.
probe_check() {
  local name=$1 vendor=$2 device=$3 devfn lines i bar want got
  echo "$name: $(cat "$WORK/$name.seconds") s"
  expect_value "$name" open ok
  expect_value "$name" pci_bios_entry "$(nm "$IMAGES/pci-probe.elf" | awk '$3 == "pc_builtin_pci_entry" { print $1 }')"
  [ "$(value "$name" open)" = ok ] || return 0
  expect_value "$name" vendor "$vendor"
  expect_value "$name" device "$device"
  devfn=$((0x$(value "$name" devfn)))
  lines=$(awk -v dev="$((devfn >> 3))" -v fn="$((devfn & 7))" '
    /^  Bus / { gsub(/,/, ""); on = ($2 == 0 && $4 == dev && $6 == fn ":"); next }
    on' "$WORK/$name.info-pci")
  [ -n "$lines" ] || { fail "$name: the monitor lists no function at devfn $devfn"; return; }
  echo "$lines" | grep -q "PCI device $vendor:$device" || fail "$name: the monitor shows another function there"
  for i in 0 1 2 3 4 5; do
    bar=$((0x$(value "$name" "bar$i")))
    want=""
    if [ "$bar" -ne 0 ]; then
      if [ $((bar & 1)) -eq 1 ]; then want=$(printf 'I/O at 0x%04x' $((bar & ~3))); else want=$(printf 'memory at 0x%08x' $((bar & ~15))); fi
    fi
    got=$(echo "$lines" | sed -n "s/^ *BAR$i: \(.*\) \[.*/\1/p" | sed 's/32 bit \(prefetchable \)\{0,1\}//')
    [ "$want" = "$got" ] || fail "$name: bar$i: probe gives '$want', monitor '$got'"
  done
  want=""
  if [ "$(value "$name" interrupt_pin)" != 00 ]; then
    want="IRQ $((0x$(value "$name" interrupt_line))), pin $(value "$name" interrupt_pin | sed 's/^0//' | tr 1234 ABCD)"
  fi
  got=$(echo "$lines" | sed -n 's/^ *\(IRQ .*\)$/\1/p')
  [ "$want" = "$got" ] || fail "$name: interrupt: probe gives '$want', monitor '$got'"
}
probe_check probe_bridge 8086 29c0
probe_check probe_ac97 8086 2415
finish
