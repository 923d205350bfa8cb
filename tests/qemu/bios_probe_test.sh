#!/usr/bin/env bash
# bios-probe against QEMU's BIOS, with QEMU's AC97 function: every line as recorded in
# expected/bios-probe.txt, the answers that the simulated PC's BIOS gives as well
# (tests/bios_probe_sim_test.cpp holds the simulated PC to the same file).
source "$(dirname "$0")/lib.sh"

run probe --ac97 "$IMAGES/bios-probe.elf"
expect_status probe 0
expect_output_file probe "$HERE/expected/bios-probe.txt"
finish
