#!/usr/bin/env bash
# The PC images on older processors and on a PC without a PCI bus (software emulation: KVM
# runs the host's processor whatever model is named): the bring-up's scan exactly, status 1,
# no exception; and the runtime's formatting, division and exception report on an i486.
source "$(dirname "$0")/lib.sh"

bringup="$IMAGES/bringup.elf"
selftest="$IMAGES/pc-selftest.elf"
run i486 --cpu 486 "$bringup" &
run pentium --cpu pentium "$bringup" &
run isapc --machine isapc "$bringup" &
run isapc_486 --machine isapc --cpu 486 "$bringup" &
run format_486 --cpu 486 "$selftest" format &
run divide_486 --cpu 486 "$selftest" divide &
# The exception report on an i486, with and without an error code, paging among them.
for kind in ud gp ts pf; do run "exception_${kind}_486" --cpu 486 "$selftest" exception "$kind" & done
wait

for name in i486 pentium; do
  expect_program_file "$name" "$HERE/expected/bringup-no-controller.txt"
  expect_status "$name" 1
done
# The ISA machine's BIOS is another build, with its directory and entry elsewhere; it has no
# PCI bus for the runtime's search either.
for name in isapc isapc_486; do
  expect_program_file "$name" "$HERE/expected/bringup-isapc.txt"
  expect_status "$name" 1
  expect_verdict "$name" "Verdict: no controller 1E3A:5D27 on this PC's PCI bus (exit status 1)"
done
expect_output_file format_486 "$HERE/expected/selftest-format.txt"
expect_status format_486 0
expect_output_file divide_486 "$HERE/expected/selftest-divide.txt"
expect_status divide_486 0
for kind in ud gp ts pf; do expect_exception "exception_${kind}_486" "$selftest" "$kind"; done
finish
