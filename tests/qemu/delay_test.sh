#!/usr/bin/env bash
# DelayMicroseconds against an independent clock of the machine: the ACPI PM timer
# (3.579545 MHz) brackets each delay of 25 us, 125 us, 1 ms and 50 ms, 20 times each.
#
# The delay counts the interval timer (1.193182 MHz) and waits for (us * 1000) / 838
# counts past its first reading. No delay may end before that many counts have passed,
# less the one count by which the first reading may already be into its count; the PM
# timer's own reading adds one tick of uncertainty. Only this lower bound is asserted:
# how far a delay overshoots depends on the host's load, so it is measured and reported
# (in delay-report.txt beside the images), never bounded.
source "$(dirname "$0")/lib.sh"

run delay "$IMAGES/delay-measure.elf" 20
expect_status delay 0
expect_value delay pm_io_enabled 1
grep -q '^done$' "$WORK/delay.out" || fail "delay: the measurement did not finish"

report="$IMAGES/delay-report.txt"
awk -v report="$report" '
  /^sample / {
    split($2, a, "="); split($3, b, "=")
    us = a[2] + 0; ticks = b[2] + 0
    elapsed = ticks * 1e9 / 3579545           # ns, at most one PM tick short of the truth
    latest = (ticks + 1) * 1e9 / 3579545      # ns, the longest the delay can have taken
    counts = int(us * 1000 / 838)
    floor_ns = (counts - 1) * 1e9 / 1193182
    if (latest < floor_ns) {
      printf "FAIL: a %d us delay ended after %.2f us, before its %d timer counts (%.2f us)\n",
             us, elapsed / 1000, counts, counts * 1e9 / 1193182 / 1000 > "/dev/stderr"
      bad++
    }
    n[us]++; sum[us] += elapsed
    if (!(us in lo) || elapsed < lo[us]) lo[us] = elapsed
    if (elapsed > hi[us]) hi[us] = elapsed
    want[us] = counts
  }
  END {
    printf "DelayMicroseconds against the ACPI PM timer (us; overshoot = mean - requested)\n" > report
    printf "%9s %7s %7s %11s %11s %11s %11s %10s\n", "requested", "samples", "counts", "counts_time",
           "min", "mean", "max", "overshoot" > report
    m = split("25 125 1000 50000", order, " ")
    for (i = 1; i <= m; i++) {
      us = order[i] + 0
      if (!(us in n)) { printf "FAIL: no samples of the %d us delay\n", us > "/dev/stderr"; bad++; continue }
      printf "%9d %7d %7d %11.2f %11.2f %11.2f %11.2f %10.2f\n", us, n[us], want[us],
             want[us] * 1e9 / 1193182 / 1000, lo[us] / 1000, sum[us] / n[us] / 1000, hi[us] / 1000,
             sum[us] / n[us] / 1000 - us > report
    }
    close(report)
    exit bad ? 1 : 0
  }' "$WORK/delay.out" || fail "delay: see the lines above"
cat "$report"

# A BIOS that leaves the timer in mode 3: the image sets mode 3 itself and measures (each
# delay of 1 ms and 50 ms must end early, at about half its length: QEMU models the mode, so
# the measurement can see it), then sets the timer as the runtime's start-up does and
# measures again (no delay may end early).
run square "$IMAGES/delay-measure.elf" 5 square
expect_status square 0
grep -q '^done$' "$WORK/square.out" || fail "square: the measurement did not finish"
awk -v report="$report" '
  /^(square|sample) / {
    split($2, a, "="); split($3, b, "=")
    us = a[2] + 0; ticks = b[2] + 0
    latest = (ticks + 1) * 1e9 / 3579545
    floor_ns = (int(us * 1000 / 838) - 1) * 1e9 / 1193182
    if ($1 == "sample" && latest < floor_ns) {
      printf "FAIL: after the start-up setting, a %d us delay ended after %.2f us\n", us, latest / 1000 > "/dev/stderr"
      bad++
    }
    if ($1 == "square" && us >= 1000) {
      if (!(us in lo) || latest < lo[us]) lo[us] = latest
      seen[us] = 1
    }
    if ($1 == "sample") after[us]++
  }
  END {
    for (us in seen) {
      printf "mode 3 left by the BIOS: the shortest %d us delay took %.2f us\n", us, lo[us] / 1000 >> report
      if (lo[us] > us * 1000 * 0.6) {
        printf "FAIL: in mode 3 no %d us delay ended early (shortest %.2f us): the mode is not in effect\n", us,
               lo[us] / 1000 > "/dev/stderr"
        bad++
      }
    }
    if (!(1000 in seen) || !(50000 in seen) || !(50000 in after)) { print "FAIL: samples missing" > "/dev/stderr"; bad++ }
    exit bad ? 1 : 0
  }' "$WORK/square.out" || fail "square: see the lines above"
tail -n 2 "$report"
finish
