#!/usr/bin/env bash
# The boot image as files: it carries exactly the platforms the build names (GRUB for BIOS
# PCs by El Torito and the master boot record; GRUB for 64- and 32-bit UEFI PCs in the EFI
# system partition, named both by El Torito and by the partition table), the program and the
# menu, and nothing else (no module directories, locales, fonts or themes); and two builds of
# the same files, at different times and in different directories, are equal byte for byte,
# and equal to the build's own bringup.iso.
source "$(dirname "$0")/lib.sh"
HERE=$(cd "$(dirname "$0")" && pwd)
MAKE_BOOT_IMAGE="$HERE/../../tools/make-boot-image"
IMAGES=$(cd "$IMAGES" && pwd)
# The menu as the build made it from platform/pc/boot/grub.cfg (titled with the version).
MENU="$IMAGES/generated/grub.cfg"
[ -f "$MENU" ] || { echo "FAIL: no generated menu $MENU" >&2; exit 1; }
iso="$IMAGES/bringup.iso"
[ -f "$iso" ] || { echo "FAIL: no boot image $iso" >&2; exit 1; }
EPOCH=${BOOT_EPOCH:-315532800}

mkdir -p "$WORK/a" "$WORK/b"
SOURCE_DATE_EPOCH=$EPOCH "$MAKE_BOOT_IMAGE" "$WORK/a/bringup.iso" "$IMAGES/bringup.elf" "$MENU" i386-pc x86_64-efi i386-efi \
  >"$WORK/a.log" 2>&1 || fail "the first build failed"
sleep 1.1
(cd "$WORK/b" && SOURCE_DATE_EPOCH=$EPOCH TMPDIR="$WORK/b" "$MAKE_BOOT_IMAGE" bringup.iso "$IMAGES/bringup.elf" "$MENU" \
  i386-pc x86_64-efi i386-efi >"$WORK/b.log" 2>&1) || fail "the second build failed"
cmp "$WORK/a/bringup.iso" "$WORK/b/bringup.iso" || fail "two builds of the same files differ"
cmp "$WORK/a/bringup.iso" "$iso" || fail "the build's bringup.iso differs from a build of the same files"

# The files in the ISO 9660 tree, and in the EFI system partition.
xorriso -indev "$iso" -find / -type f 2>/dev/null | tr -d "'" | sort >"$WORK/files"
printf '%s\n' /boot/bringup.elf /boot/grub/grub.cfg /boot/grub/i386-pc/eltorito.img /efi.img | sort >"$WORK/files.want"
cmp -s "$WORK/files" "$WORK/files.want" || { fail "the image holds other files"; diff "$WORK/files.want" "$WORK/files" >&2 || true; }
xorriso -indev "$iso" -osirrox on -extract /efi.img "$WORK/efi.img" >/dev/null 2>&1 || fail "no efi.img to read"
mdir -i "$WORK/efi.img" -b -/ ::/ 2>/dev/null | sort >"$WORK/efi-files"
printf '%s\n' ::/EFI/ ::/EFI/BOOT/ ::/EFI/BOOT/BOOTIA32.EFI ::/EFI/BOOT/BOOTX64.EFI | sort >"$WORK/efi-files.want"
cmp -s "$WORK/efi-files" "$WORK/efi-files.want" || { fail "the EFI partition holds other files"; diff "$WORK/efi-files.want" "$WORK/efi-files" >&2 || true; }
# Each loader is the named platform's GRUB (a PE image for x86-64 and for i386).
mcopy -i "$WORK/efi.img" ::/EFI/BOOT/BOOTX64.EFI ::/EFI/BOOT/BOOTIA32.EFI "$WORK/" 2>/dev/null
file -b "$WORK/BOOTX64.EFI" | grep -q 'PE32+ executable (EFI application) x86-64' || fail "BOOTX64.EFI: $(file -b "$WORK/BOOTX64.EFI")"
file -b "$WORK/BOOTIA32.EFI" | grep -q 'PE32 executable (EFI application) Intel 80386' || fail "BOOTIA32.EFI: $(file -b "$WORK/BOOTIA32.EFI")"

# El Torito: a BIOS entry and a UEFI entry; the partition table: the EFI system partition.
xorriso -indev "$iso" -report_el_torito plain 2>/dev/null >"$WORK/eltorito"
grep -q 'El Torito boot img :   1  BIOS  y   none' "$WORK/eltorito" || { fail "no BIOS El Torito entry"; cat "$WORK/eltorito" >&2; }
grep -q 'El Torito boot img :   2  UEFI  y   none' "$WORK/eltorito" || { fail "no UEFI El Torito entry"; cat "$WORK/eltorito" >&2; }
[ "$(grep -c 'El Torito boot img :' "$WORK/eltorito")" = 2 ] || fail "other El Torito entries"
xorriso -indev "$iso" -report_system_area plain 2>/dev/null >"$WORK/system-area"
grep -Eq 'MBR partition +: +2 +0x00 +0xef' "$WORK/system-area" || { fail "no EFI system partition in the MBR"; cat "$WORK/system-area" >&2; }
echo "bringup.iso: $(stat -c %s "$iso") bytes"
finish
