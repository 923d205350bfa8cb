#!/usr/bin/env bash
# The build and tools/check-layers read one table, cmake/layers.cmake; they cannot disagree
# about it. On copies of the tree with the table as it is and written in other ways CMake
# accepts (comments holding calls, a call in capitals, quoted entries, a call spread over
# lines, one more layer used), the build's reading (read_layer_table.cmake, for the host and
# the PC build) and the check's (--table) must be the same lines; a table that does not read
# (a layer used before it is defined, an unknown argument, ...) must stop both, the check
# naming the line. Usage: layer_table_test.sh CMAKE SOURCE_DIR WORK_DIR
set -euo pipefail
cmake=$1
src=$2
work=$3
check=$src/tools/check-layers
here=$(cd "$(dirname "$0")" && pwd)
table=cmake/layers.cmake

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/tree"
for d in driver pci hw firmware platform pc_programs shared sim tools tests fuzz bench cmake; do
  cp -R "$src/$d" "$work/tree/$d"
done
cp "$work/tree/$table" "$work/table.pristine"

# The build's reading, both builds' lines together; status as CMake's.
build_reading() {
  local pc status=0
  : >"$work/build.txt"
  for pc in OFF ON; do
    rm -rf "$work/binary"
    "$cmake" -D ROOT="$work/tree" -D WORK="$work/binary" -D PC=$pc -D OUT="$work/build_$pc.txt" \
      -P "$here/read_layer_table.cmake" >"$work/cmake.log" 2>&1 || return 1
    cat "$work/build_$pc.txt" >>"$work/build.txt"
  done
  sort -u "$work/build.txt" -o "$work/build.txt"
}

# table edit (perl, on the whole file), what it shows
accepted=(
  "|the table as it is"
  "s/^(bringup_define_layer\\(json )/# bringup_define_layer(fake OWN sim USES json)\\n#[[ bringup_define_layer(other OWN tools)\\n]]\\n\$1/m|calls inside comments"
  "s/^bringup_define_layer\\(models /BRINGUP_DEFINE_LAYER(models /m|a call in capitals"
  "s/^bringup_define_layer\\(json OWN tools\\/json\\)/bringup_define_layer(json OWN \"tools\\/json\")/m|a quoted entry"
  "s/^(bringup_define_layer\\(host_backend) PRIVATE OWN platform\\/sim USES door models shared\\)/\$1\\n  PRIVATE # (linked, never included)\\n  OWN platform\\/sim\\n  USES door # the door's declarations it defines\\n    models shared\\n  )/m|a call spread over lines, with comments"
  "s/^(bringup_define_layer\\(image_runner .*USES) models/\$1 views models/m|one more layer used"
)
for a in "${accepted[@]}"; do
  IFS='|' read -r edit what <<<"$a"
  perl -0pe "$edit" "$work/table.pristine" >"$work/tree/$table"
  if [ -n "$edit" ]; then
    ! cmp -s "$work/table.pristine" "$work/tree/$table" || fail "$what: the edit changes nothing"
  fi
  build_reading || fail "$what: the build refuses the table: $(cat "$work/cmake.log")"
  "$check" --root "$work/tree" --table >"$work/check.txt" || fail "$what: the check refuses the table: $(cat "$work/check.txt")"
  sort -u "$work/check.txt" -o "$work/check.txt"
  grep -q '^layer models: own sim;' "$work/check.txt" || fail "$what: no layer models read: $(cat "$work/check.txt")"
  diff "$work/build.txt" "$work/check.txt" >"$work/diff.txt" ||
    fail "$what: the build and the check read the table differently (< build, > check):
$(cat "$work/diff.txt")"
done

# table edit (perl), the table's line it leaves as the one to name (a regular expression),
# what the check must say of that line
refused=(
  "s/^(bringup_define_layer\\(image_runner .*USES) models/\$1 bringup_sim models/m|^bringup_define_layer\\(image_runner |layer image_runner uses bringup_sim, which is not defined before it"
  "s/^(bringup_define_layer\\(views .*USES) models/\$1 nothing_such models/m|^bringup_define_layer\\(views |layer views uses nothing_such, which is not defined before it"
  "s/^bringup_define_layer\\(json OWN tools\\/json\\)/bringup_define_layer(json tools\\/json)/m|^bringup_define_layer\\(json |layer json: unknown arguments tools/json"
  "s/^bringup_define_layer\\(models OWN sim /bringup_define_layer(models OWN simulator /m|^bringup_define_layer\\(models |layer models owns simulator, which is not in the tree"
  "s/^bringup_define_layer\\(views OWN tools\\/view /bringup_define_layer(views OWN tools\\/view tools\\/json /m|^bringup_define_layer\\(json |layer json owns tools/json, which layer views owns"
  "s/^(bringup_define_layer\\(json OWN tools\\/json\\)\\n)/\$1\$1/m|^bringup_define_layer\\(json OWN|layer json is defined twice"
  "s/^bringup_define_layer\\(shared OWN shared\\)/bringup_define_layer(everything_else EVERYTHING)\\nbringup_define_layer(shared OWN shared USES everything_else)/m|^bringup_define_layer\\(shared |layer shared uses everything_else, which reaches everything"
  "s/^(bringup_define_layer\\(comparison .*) BY_NAME tools\\/compare /\$1 BY_NAME tools\\/comparison /m|^bringup_define_layer\\(comparison |layer comparison includes by name from tools/comparison, which is no folder of the tree"
  "s/FILE platform\\/platform.h LAYER door/FILE platform\\/platform.h LAYER door OF bringup_platform_pc/|bringup_layer_exception\\(FILE platform/platform.h |the exception of platform/platform.h names OF a target or a LAYER, not both"
  "s/(HEADERS platform\\/pc\\/inline_ports.h)\\n *BECAUSE \"[^\"]*\"/\$1/|bringup_layer_exception\\(FILE platform/platform.h |the exception of platform/platform.h says no reason"
)
for r in "${refused[@]}"; do
  IFS='|' read -r edit named message <<<"$r"
  perl -0pe "$edit" "$work/table.pristine" >"$work/tree/$table"
  ! cmp -s "$work/table.pristine" "$work/tree/$table" || fail "'$message': the edit changes nothing"
  ! build_reading || fail "'$message': the build reads the table"
  line=$(grep -nE "$named" "$work/tree/$table" | tail -1 | cut -d: -f1)
  [ -n "$line" ] || fail "'$message': no line matches $named"
  status=0
  out=$("$check" --root "$work/tree") || status=$?
  [ "$status" -eq 1 ] || fail "'$message': the check's status $status: $out"
  [ "$out" = "$table:$line: $message" ] || fail "'$message': the check printed '$out', expected '$table:$line: $message'"
done
rm -rf "$work"
echo "the build and the check read the table alike, and refuse alike what does not read"
