#!/usr/bin/env bash
# tools/check-i486 against a planted object: each post-486 instruction in it is listed and
# the check fails; the 486's own instructions (BSWAP, CMPXCHG, XADD, the x87) and UD2 pass;
# the built images pass.
set -euo pipefail
check=${1:?usage: $0 CHECK IMAGE_DIR}
images=${2:?usage: $0 CHECK IMAGE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

printf '.text\nbswap %%eax\ncmpxchg %%ebx,%%ecx\nxadd %%eax,%%ebx\nfninit\nud2\n' >"$work/i486.s"
printf '.text\nnop\ncmovne %%eax,%%ebx\nnopw 0(%%eax)\nmovd %%eax,%%mm0\nrdtsc\nendbr32\nmovaps %%xmm0,%%xmm1\n' >"$work/later.s"
gcc -m32 -c "$work/i486.s" -o "$work/i486.o"
gcc -m32 -c "$work/later.s" -o "$work/later.o"

"$check" "$work/i486.o" || fail "the i486's own instructions are refused"
rc=0
"$check" "$work/later.o" 2>"$work/later.err" || rc=$?
[ "$rc" = 1 ] || fail "later instructions: status $rc, expected 1"
for insn in cmovne nopw movd rdtsc endbr32 movaps; do
  grep -q ": $insn " "$work/later.err" || grep -q ": $insn\$" "$work/later.err" || fail "$insn is not listed"
done
[ "$(wc -l <"$work/later.err")" = 6 ] || fail "not exactly the six later instructions listed"
rc=0
"$check" "$work/none.o" 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "a missing file: status $rc, expected 2"
"$check" "$images"/*.elf || fail "a built image has a later instruction"
[ "$failures" = 0 ] || exit 1
echo "all checks passed"
