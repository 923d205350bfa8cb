#!/usr/bin/env bash
# tools/check-layers on the tree as it is (the layers hold), then on copies of the tree, each
# with one include planted that the layers' table (cmake/layers.cmake) forbids: each must fail,
# naming the file, the line and the two layers; and with the table changed, the verdicts follow
# the table. Usage: check_layers_test.sh SOURCE_DIR WORK_DIR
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
for d in driver pci hw firmware platform pc_programs shared sim tools tests fuzz bench cmake; do
  cp -R "$src/$d" "$work/$d"
done
pristine=$work.pristine
rm -rf "$pristine"
cp -R "$work" "$pristine"

# file, the include planted at its top, the line the check must print
planted=(
  "hw/hw.cpp|sim/machine.h|hw/hw.cpp:1: system must never include models (sim/machine.h)"
  "driver/bringup_main.cpp|tools/view/state.h|driver/bringup_main.cpp:1: system must never include views (tools/view/state.h)"
  "pci/bios32.cpp|platform/sim/step_seam.cpp|pci/bios32.cpp:1: system must never include host_backend (platform/sim/step_seam.cpp)"
  "sim/pc.cpp|firmware/firmware_image.h|sim/pc.cpp:1: models must never include system (firmware/firmware_image.h)"
  "sim/machine.h|platform/platform.h|sim/machine.h:1: models must never include door (platform/platform.h)"
  "tools/view/steps.cpp|hw/hw.h|tools/view/steps.cpp:1: views must never include system (hw/hw.h)"
  "tools/view/state.cpp|hw/hw.h|tools/view/state.cpp:1: views must never include system (hw/hw.h)"
  "tools/pc_image/pc_image_run.cpp|hw/hw.h|tools/pc_image/pc_image_run.cpp:1: image_runner must never include system (hw/hw.h)"
  "tools/view/vcd.cpp|driver/adapter.h|tools/view/vcd.cpp:1: views must never include system (driver/adapter.h)"
  "platform/pc/serial.cpp|sim/uart.h|platform/pc/serial.cpp:1: pc_backend must never include models (sim/uart.h)"
  "platform/pc/startup.cpp|driver/bringup_main.h|platform/pc/startup.cpp:1: pc_backend must never include system (driver/bringup_main.h)"
  "platform/pc/runtime/format.cpp|platform/pc/backend_parts.h|platform/pc/runtime/format.cpp:1: pc_runtime must never include pc_backend (platform/pc/backend_parts.h)"
  "platform/pc/runtime/heap.cpp|platform/platform.h|platform/pc/runtime/heap.cpp:1: pc_runtime must never include door (platform/platform.h)"
  "platform/pc/runtime/command_line.cpp|pc_programs/bringup_image.cpp|platform/pc/runtime/command_line.cpp:1: pc_runtime must never include pc_programs (pc_programs/bringup_image.cpp)"
  "platform/pc/runtime/strings.cpp|hw/hw.h|platform/pc/runtime/strings.cpp:1: pc_runtime must never include system (hw/hw.h)"
  "pc_programs/pci_probe.cpp|sim/pci_bios.h|pc_programs/pci_probe.cpp:1: pc_programs must never include models (sim/pci_bios.h)"
  "tools/bringup_sim/main.cpp|platform/pc/runtime/pc_runtime.h|tools/bringup_sim/main.cpp:1: bringup_sim must never include pc_runtime (platform/pc/runtime/pc_runtime.h)"
  "shared/bios_registers.h|platform/platform.h|shared/bios_registers.h:1: shared must never include door (platform/platform.h)"
  "tools/pc_image/elf_image.cpp|tools/view/format.h|tools/pc_image/elf_image.cpp:1: image_runner must never include views (tools/view/format.h)"
  "tools/view/format.cpp|state.h|"
  "tools/json/json_reader.cpp|sim/machine.h|tools/json/json_reader.cpp:1: json must never include models (sim/machine.h)"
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
[ "$out" = "platform/platform.h: no longer includes platform/pc/inline_ports.h: take it off the exceptions in cmake/layers.cmake" ] ||
  fail "an exception gone: printed '$out'"
cp "$pristine/platform/platform.h" "$work/platform/platform.h"
# So is one whose arrow the layers allow, and a source that lies in no layer goes unchecked
# nowhere.
sed 's/FILE platform\/pc\/inline_ports.h LAYER door/FILE platform\/pc\/inline_ports.h LAYER pc_backend/' \
  "$pristine/cmake/layers.cmake" >"$work/cmake/layers.cmake"
status=0
out=$("$check" --root "$work") || status=$?
cp "$pristine/cmake/layers.cmake" "$work/cmake/layers.cmake"
[ "$status" -eq 1 ] || fail "an exception not needed: status $status"
[ "$out" = "platform/pc/inline_ports.h: pc_backend may include pc_backend (platform/pc/inline_hooks.h): take it off the exceptions in cmake/layers.cmake" ] ||
  fail "an exception not needed: printed '$out'"
mkdir "$work/tools/new_tool"
echo '#include "hw/hw.h"' >"$work/tools/new_tool/new_tool.cpp"
status=0
out=$("$check" --root "$work") || status=$?
rm -r "$work/tools/new_tool"
[ "$status" -eq 1 ] || fail "a source in no layer: status $status"
[ "$out" = "tools/new_tool/new_tool.cpp: in no layer: give its folder to one in cmake/layers.cmake" ] ||
  fail "a source in no layer: printed '$out'"

# The verdicts are the table's: a layer given one more layer to use may include it, and one
# that loses a layer may no longer.
table=cmake/layers.cmake
# table edit (sed), file, the include planted at its top ("" for none), a line the check must print
changed=(
  "/^bringup_define_layer(image_runner /s/USES models/USES views models/|tools/pc_image/elf_image.cpp|tools/view/format.h|"
  "/^bringup_define_layer(comparison /s/ json / /|tools/compare/record_form.cpp||tools/compare/record_form.cpp:6: comparison must never include json (tools/json/json_reader.h)"
  "s/^bringup_define_layer(json OWN tools\/json)/bringup_define_layer(json OWN tools\/json USES shared)/|tools/json/json_reader.cpp|shared/step_table.h|"
  "/^bringup_define_layer(pc_programs /s/ pc_backend / /|pc_programs/pci_probe.cpp|platform/pc/pc_backend.h|pc_programs/pci_probe.cpp:1: pc_programs must never include pc_backend (platform/pc/pc_backend.h)"
)
for c in "${changed[@]}"; do
  IFS='|' read -r edit file header expected <<<"$c"
  sed "$edit" "$pristine/$table" >"$work/$table"
  ! cmp -s "$pristine/$table" "$work/$table" || fail "the edit '$edit' changes nothing in the table"
  if [ -n "$header" ]; then
    { echo "#include \"$header\""; cat "$pristine/$file"; } >"$work/$file"
  fi
  status=0
  out=$("$check" --root "$work") || status=$?
  cp "$pristine/$file" "$work/$file"
  cp "$pristine/$table" "$work/$table"
  if [ -z "$expected" ]; then
    [ "$status" -eq 0 ] || fail "table edited with '$edit', $file including ${header:-what it does}: status $status: $out"
    continue
  fi
  [ "$status" -eq 1 ] || fail "table edited with '$edit': status $status, expected 1: $out"
  # (The other includes the edit forbids are reported too.)
  grep -Fxq "$expected" <<<"$out" || fail "table edited with '$edit': printed '$out', expected among it '$expected'"
done
rm -rf "$work" "$pristine"
echo "every planted include was refused"
