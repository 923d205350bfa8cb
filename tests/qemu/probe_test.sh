#!/usr/bin/env bash
# pci-probe against functions of QEMU's default PC machine: the host bridge 8086:1237 and,
# with QEMU's AC97 device, 8086:2415. The record and the configuration values must equal
# both what QEMU is known to present and what configuration mechanism 1 (ports CF8h/CFCh,
# no BIOS) reads; the interrupt-1Ah operations must agree with the 32-bit entry.
source "$(dirname "$0")/lib.sh"

probe="$IMAGES/pci-probe.elf"
selftest="$IMAGES/pc-selftest.elf"

run bridge "$probe" 8086 1237 &
run bridge_ports "$selftest" config 0 00 &
run ac97 --ac97 "$probe" 0x8086 0x2415 &
run ac97_ports --ac97 "$selftest" config 0 20 &
run absent "$probe" 1e3a 5d27 &
run usage "$probe" 8086 &
run bad_id "$probe" 8086 12345 &
run bad_word "$probe" 8086 1237 link &
wait

bit() { [ $(((0x$1 & $2) != 0)) = 1 ] && echo 1 || echo 0; }

check_function() {
  local name=$1 ports=$2 vendor=$3 device=$4 devfn=$5 link=$6
  expect_status "$name" 0
  expect_value "$name" open ok
  expect_value "$name" vendor "$vendor"
  expect_value "$name" device "$device"
  expect_value "$name" bus 00
  expect_value "$name" devfn "$devfn"
  expect_value "$name" slot "$(printf %02x $((0x$devfn >> 3)))"
  expect_value "$name" function "$((0x$devfn & 7))"
  expect_same "$name" vendor "$ports" vendor
  expect_same "$name" device "$ports" device
  for i in 0 1 2 3 4 5; do expect_same "$name" "bar$i" "$ports" "bar$i"; done
  expect_same "$name" saved_command "$ports" command
  expect_same "$name" saved_interrupt_line "$ports" interrupt_line
  expect_same "$name" interrupt_line "$ports" interrupt_line
  expect_same "$name" interrupt_pin "$ports" interrupt_pin
  local command line pin assigned=0
  command=$(value "$ports" command)
  line=$(value "$ports" interrupt_line)
  pin=$(value "$ports" interrupt_pin)
  expect_value "$name" memory_enabled "$(bit "$command" 2)"
  expect_value "$name" bus_master_enabled "$(bit "$command" 4)"
  [ "$pin" = 01 ] && [ "$line" != ff ] && assigned=1
  expect_value "$name" has_assigned_interrupt "$assigned"

  # The real-mode interface finds the same function and answers the installation check as
  # the 32-bit entry does.
  expect_value "$name" pci_bios_present 1
  expect_value "$name" int1a_find 0
  expect_same "$name" int1a_bus "$name" bus
  expect_same "$name" int1a_devfn "$name" devfn
  for r in carry ax bx cl edx; do expect_same "$name" "int1a_check_$r" "$name" "entry32_check_$r"; done
  expect_value "$name" int1a_check_edx 20494350
  expect_value "$name" int1a_check_bx 0210

  # The writes, each of the value just read, succeed and change nothing.
  expect_value "$name" read_word_result 0
  expect_same "$name" read_word_vendor "$name" vendor
  for w in byte word dword; do expect_value "$name" "write_${w}_result" 0; done
  expect_value "$name" write_unchanged 1

  # This BIOS's routing-options function, far-called in its own code and data segment
  # (F0000h) with ES based at the descriptor, answers an empty buffer with "buffer too
  # small" (89h) and the size of its table, six 16-byte entries, in the descriptor; nothing
  # is written at the address that the descriptor's low 16 bits name. Setting an interrupt
  # is not supported (81h).
  expect_value "$name" routing_code 89
  expect_value "$name" routing_size 96
  expect_same "$name" routing_low_word_before "$name" routing_low_word_after
  expect_value "$name" set_irq_code 81
  # The link lookup's second call, with a buffer, goes through the platform's bounce area,
  # where this BIOS's 16:16 reading of the descriptor names the same bytes as the 32-bit
  # one: it ends with the table, and the INTA# link of the function's entry is what that
  # BIOS's table holds (tests/qemu/expected/bios-probe.txt).
  expect_value "$name" interrupt_link "$link"
  if grep -q '^processor exception' "$WORK/$name.out"; then fail "$name: a processor exception"; fi
}

# The host bridge (device 0) has no entry in the routing table; the AC97 function (device 4)
# has link 63h for INTA#.
check_function bridge bridge_ports 8086 1237 00 00
expect_value bridge bar0 00000000
expect_value bridge bar1 00000000
check_function ac97 ac97_ports 8086 2415 20 63
expect_value ac97 bar0 0000c001
expect_value ac97 bar1 0000c401
expect_value ac97 interrupt_line 0b
expect_value ac97 interrupt_pin 01
expect_value ac97 has_assigned_interrupt 1
expect_value ac97 pci_bios_entry 000fd1ca

# A function the machine does not have, and a command line the probe cannot read.
expect_status absent 1
expect_value absent open failed
expect_status usage 2
grep -q '^usage: pci-probe VENDOR DEVICE' "$WORK/usage.out" || fail "usage: no usage line"
expect_status bad_id 2
expect_status bad_word 2
finish
