#!/usr/bin/env bash
# Makes the README's pictures of bringup-sim runs: the timelines of a complete and a failing
# run (rendered with rsvg-convert), and GTKWave showing a complete run's dump (the whole run,
# and the steps after the link bring-up), on a virtual X display.
# Needs: gtkwave, xvfb, librsvg2-bin, imagemagick (import). Usage: docs/images/make_pictures.sh [BRINGUP_SIM]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$(realpath "${1:-$here/../../build/host/tools/bringup-sim}")
work=$(mktemp -d)
xvfb=
gtkwave=
cleanup() {
  [ -n "$gtkwave" ] && kill "$gtkwave" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --vcd "$work/complete.vcd" --timeline "$work/complete.svg" >/dev/null
"$sim" --fault codec-never-ready --timeline "$work/codec-never-ready.svg" >/dev/null || true
rsvg-convert "$work/complete.svg" -o "$here/timeline-complete.png"
rsvg-convert "$work/codec-never-ready.svg" -o "$here/timeline-codec-never-ready.png"

width=1600
height=600
Xvfb -displayfd 3 -screen 0 ${width}x${height}x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")

signals="pc.bringup.step pc.bringup.wait pc.pci.command pc.link.reg_400 pc.link.reg_420 pc.link.codec_control_460
  pc.link.fifo_busy pc.link.fifo_index_448 pc.link.codec_status_464 pc.link.slot_status_474 pc.codec_if.transfer
  pc.codec_if.busy pc.ac97.r26_powerdown_control_status pc.ac97.r18_pcm_out_volume pc.ac97.r02_master_volume
  pc.processor.control_30000 pc.processor.spcr_runfr pc.task_words.task_word_0x2a4 pc.converters.play_step_word_2b4"

# shot NAME FROM_NS TO_NS
shot() {
  cd "$work"
  cat >"$work/show.tcl" <<TCL
gtkwave::addSignalsFromList [list $(echo $signals)]
gtkwave::setZoomRangeTimes $2 $3
TCL
  gtkwave --rcvar "initial_window_x $width" --rcvar "initial_window_y $height" --rcvar 'hide_sst 1' \
    --rcvar 'splash_disable 1' -S show.tcl complete.vcd >/dev/null 2>&1 &
  gtkwave=$!
  sleep 4
  import -window root "$here/$1.png"
  kill "$gtkwave"
  wait "$gtkwave" 2>/dev/null || true
  gtkwave=
}
end=$(grep '^#' "$work/complete.vcd" | tail -n 1 | tr -d '#')
shot gtkwave-complete 0 "$end"
shot gtkwave-complete-after-link 128400000 "$end"
echo "wrote $here/{timeline-complete,timeline-codec-never-ready,gtkwave-complete,gtkwave-complete-after-link}.png"
