#!/usr/bin/env bash
# The PC runtime on the machine: formatted output, the command line, 64-bit division, the
# string helpers, the heap, the exit statuses through tools/run-qemu, and processor
# exceptions. The runs go side by side, then their results are checked.
source "$(dirname "$0")/lib.sh"

selftest="$IMAGES/pc-selftest.elf"

run format "$selftest" format &
run args "$selftest" args 48000 x,y -7 &
run divide "$selftest" divide &
run strings "$selftest" strings &
run heap "$selftest" heap &
for s in 0 1 2 5 126 127 300; do
  run "status_$s" "$selftest" status "$s" &
done
run ud "$selftest" exception ud &
run de "$selftest" exception de &
# A program that never ends is stopped by the time limit.
run hang --timeout 3 "$selftest" halt &
wait

# Formatted output, byte for byte as the C library formats the same calls.
expect_status format 0
expect_output_file format "$HERE/expected/selftest-format.txt"

# The command line: argv[0] the program's name, then the words, split at blanks.
expect_status args 0
printf 'argc=5\nargv[0]=[pc-selftest]\nargv[1]=[args]\nargv[2]=[48000]\nargv[3]=[x,y]\nargv[4]=[-7]\nargv[argc]=null\n' \
  >"$WORK/args.want"
expect_output_file args "$WORK/args.want"

# 64-bit quotients and remainders, unsigned and signed, as the host's 32-bit compiler
# library computes them.
expect_status divide 0
expect_output_file divide "$HERE/expected/selftest-divide.txt"

printf 'strcmp=0 -1 1 -1 1\nstrncmp=0 -1 -1 0\nstrlen=0 5\nmemcpy/memset=[--copy-----]\n' >"$WORK/strings.want"
expect_output_file strings "$WORK/strings.want"

for key in allocated aligned intact reused exhausted merged zero_size; do expect_value heap "$key" 1; done
expect_value heap distinct 1

# Every status the exit device can carry comes back out of run-qemu; larger ones are
# reported as the largest.
for s in 0 1 2 5 126; do expect_status "status_$s" "$s"; done
expect_status status_127 126
expect_status status_300 126

# A processor exception: one line of its own on the console, then status 3.
expect_status ud 3
expect_status de 3
grep -Eq '^before the fault$' "$WORK/ud.out" || fail "ud: the exception line does not start a line of its own"
grep -Eq '^processor exception 6 \(#UD invalid opcode\) at 0008:[0-9a-f]{8}, error code 00000000$' "$WORK/ud.out" ||
  fail "ud: no exception line"
grep -Eq '^processor exception 0 \(#DE divide error\) at 0008:[0-9a-f]{8}, error code 00000000$' "$WORK/de.out" ||
  fail "de: no exception line"
[ "$(wc -l <"$WORK/ud.out")" = 2 ] || fail "ud: more than the fault's lines"

expect_status hang 124
finish
