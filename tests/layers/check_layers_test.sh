#!/usr/bin/env bash
# tools/check-layers on the tree as it is (the layers hold), then on copies of the tree, each
# with one include planted that an arrow of ARCHITECTURE.md forbids: each must fail, naming
# the file, the line and the two layers. Usage: check_layers_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
check=$src/tools/check-layers

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

"$check" --root "$src" || fail "the tree as it is"

rm -rf "$work"
mkdir -p "$work"
for d in driver pci hw firmware platform pc_programs shared sim tools tests; do
  cp -R "$src/$d" "$work/$d"
done
pristine=$work.pristine
rm -rf "$pristine"
cp -R "$work" "$pristine"

# file, the include planted at its top, the line the check must print
planted=(
  "hw/hw.cpp|sim/machine.h|hw/hw.cpp:1: system must never include models (sim/machine.h)"
  "driver/bringup_main.cpp|tools/view/state.h|driver/bringup_main.cpp:1: system must never include views (tools/view/state.h)"
  "pci/bios32.cpp|platform/sim/step_seam.cpp|pci/bios32.cpp:1: system must never include host backend (platform/sim/step_seam.cpp)"
  "sim/pc.cpp|firmware/firmware_image.h|sim/pc.cpp:1: models must never include system (firmware/firmware_image.h)"
  "sim/machine.h|platform/platform.h|sim/machine.h:1: models must never include door (platform/platform.h)"
  "tools/view/steps.cpp|hw/hw.h|tools/view/steps.cpp:1: views must never include system (hw/hw.h)"
  "tools/view/state.cpp|hw/hw.h|tools/view/state.cpp:1: views must never include system (hw/hw.h)"
  "tools/pc_image/pc_image_run.cpp|hw/hw.h|tools/pc_image/pc_image_run.cpp:1: image runner must never include system (hw/hw.h)"
  "tools/view/vcd.cpp|driver/adapter.h|tools/view/vcd.cpp:1: views must never include system (driver/adapter.h)"
  "platform/pc/serial.cpp|sim/uart.h|platform/pc/serial.cpp:1: pc backend must never include models (sim/uart.h)"
  "platform/pc/startup.cpp|driver/bringup_main.h|platform/pc/startup.cpp:1: pc backend must never include system (driver/bringup_main.h)"
  "platform/pc/runtime/format.cpp|platform/pc/backend_parts.h|platform/pc/runtime/format.cpp:1: pc runtime must never include pc backend (platform/pc/backend_parts.h)"
  "platform/pc/runtime/heap.cpp|platform/platform.h|platform/pc/runtime/heap.cpp:1: pc runtime must never include door (platform/platform.h)"
  "platform/pc/runtime/command_line.cpp|pc_programs/bringup_image.cpp|platform/pc/runtime/command_line.cpp:1: pc runtime must never include pc programs (pc_programs/bringup_image.cpp)"
  "platform/pc/runtime/strings.cpp|hw/hw.h|platform/pc/runtime/strings.cpp:1: pc runtime must never include system (hw/hw.h)"
  "pc_programs/pci_probe.cpp|sim/pci_bios.h|pc_programs/pci_probe.cpp:1: pc programs must never include models (sim/pci_bios.h)"
  "tools/bringup_sim/main.cpp|platform/pc/runtime/pc_runtime.h|tools/bringup_sim/main.cpp:1: bringup-sim must never include pc runtime (platform/pc/runtime/pc_runtime.h)"
  "shared/bios_registers.h|platform/platform.h|shared/bios_registers.h:1: shared records must never include door (platform/platform.h)"
  "tools/pc_image/elf_image.cpp|tools/view/format.h|tools/pc_image/elf_image.cpp:1: image runner must never include views (tools/view/format.h)"
  "tools/view/format.cpp|state.h|"
  "tools/json/json_reader.cpp|sim/machine.h|tools/json/json_reader.cpp:1: json reader must never include models (sim/machine.h)"
  "tools/compare/compare.cpp|tests/support/files.h|tools/compare/compare.cpp:1: comparison must never include tests (tests/support/files.h)"
  "tools/compare/record_form.cpp|tools/json/json_reader.h|"
  "platform/pc/exit.cpp|platform/pc/runtime/pc_runtime.h|"
  "pc_programs/pci_probe.cpp|platform/pc/pc_backend.h|"
)
for p in "${planted[@]}"; do
  IFS='|' read -r file header expected <<<"$p"
  [ -f "$work/$file" ] || fail "no $file to plant in"
  [ -f "$work/$header" ] || [ -f "$work/tools/view/$header" ] || fail "no $header to plant"
  { echo "#include \"$header\""; cat "$pristine/$file"; } >"$work/$file"
  status=0
  out=$("$check" --root "$work") || status=$?
  cp "$pristine/$file" "$work/$file"
  if [ -z "$expected" ]; then
    # An include within a layer is no arrow.
    [ "$status" -eq 0 ] || fail "$file including $header: status $status: $out"
    continue
  fi
  [ "$status" -eq 1 ] || fail "$file including $header: status $status, expected 1: $out"
  [ "$out" = "$expected" ] || fail "$file including $header: printed '$out', expected '$expected'"
done

# A known exception that is gone from the code is reported, so that the list only shrinks.
grep -v '#include "platform/pc/inline_ports.h"' "$pristine/platform/platform.h" >"$work/platform/platform.h"
status=0
out=$("$check" --root "$work") || status=$?
[ "$status" -eq 1 ] || fail "an exception gone: status $status"
[ "$out" = "platform/platform.h: no longer includes platform/pc/inline_ports.h: take it off the exceptions in tools/check-layers" ] ||
  fail "an exception gone: printed '$out'"
rm -rf "$work" "$pristine"
echo "every planted include was refused"
