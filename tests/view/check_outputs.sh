#!/usr/bin/env bash
# bringup-sim's --vcd, --timeline and --trace on a complete and a failing run, read by the
# tools people open them with: GTKWave's converter (vcd2fst, and fst2vcd back) and the SVG
# rasteriser rsvg-convert. Usage: check_outputs.sh BRINGUP_SIM WORK_DIR
set -euo pipefail
sim=$1
work=$2
mkdir -p "$work"

missing=()
for tool in vcd2fst fst2vcd rsvg-convert; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "SKIPPED: ${missing[*]} not installed (Debian packages gtkwave, librsvg2-bin)"
  exit 77
fi

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

check() {
  local name=$1 want=$2
  shift 2
  local base=$work/$name status=0
  "$sim" --vcd "$base.vcd" --timeline "$base.svg" --trace "$base.txt" "$@" >"$base.out" || status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"

  vcd2fst "$base.vcd" "$base.fst" >"$base.log" 2>&1 || fail "$name: vcd2fst: $(cat "$base.log")"
  fst2vcd "$base.fst" >"$base.back.vcd" 2>>"$base.log" || fail "$name: fst2vcd: $(cat "$base.log")"
  local vars back_vars end back_end
  vars=$(grep -c '^\$var ' "$base.vcd")
  back_vars=$(grep -c '^\$var ' "$base.back.vcd")
  [ "$vars" -gt 100 ] || fail "$name: only $vars variables in the dump"
  [ "$vars" -eq "$back_vars" ] || fail "$name: $vars variables written, GTKWave read $back_vars"
  end=$(grep '^#' "$base.vcd" | tail -n 1)
  back_end=$(grep '^#' "$base.back.vcd" | tail -n 1)
  [ "$end" = "$back_end" ] || fail "$name: the dump ends at $end, GTKWave's at $back_end"

  rsvg-convert "$base.svg" -o "$base.png" 2>"$base.log" || fail "$name: rsvg-convert: $(cat "$base.log")"
  [ -s "$base.png" ] || fail "$name: rsvg-convert wrote nothing"

  grep -q ' summary: polls per loop$' "$base.txt" || fail "$name: no summary at the end of the trace"
  echo "$name: $vars signals up to ${end#\#} ns, timeline rendered, trace summarised"
}

check complete 0
check codec_never_ready 1 --fault codec-never-ready
grep -q 'summary: FAILED after .* in Initialize: Codec Ready not seen' "$work/codec_never_ready.txt" ||
  fail "codec_never_ready: the summary does not name the failing step"
