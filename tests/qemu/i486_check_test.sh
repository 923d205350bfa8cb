#!/usr/bin/env bash
# tools/check-i486 against planted objects: each later instruction in them, of every kind
# (Pentium, P6, MMX, SSE to SSE4, AVX, BMI, the later x87 forms, RDRAND, XSAVE, ...) is listed
# and the check fails; the 486's own instructions (BSWAP, CMPXCHG, XADD, INVLPG, the 387's
# and the prefixed string forms) and UD2 pass; the built images pass.
set -euo pipefail
check=${1:?usage: $0 CHECK IMAGE_DIR}
images=${2:?usage: $0 CHECK IMAGE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

printf '.text\nbswap %%eax\ncmpxchg %%ebx,%%ecx\nxadd %%eax,%%ebx\nlock incl (%%eax)\nrep stosl\nrepnz scasb\n' >"$work/i486.s"
printf 'invlpg (%%eax)\nwbinvd\nfninit\nfldz\nfsin\nfcos\nfsincos\nfucompp\nfprem1\nfildll (%%eax)\n' >>"$work/i486.s"
printf 'fistpll (%%eax)\nfldt (%%eax)\nfnstsw %%ax\nmovzbl %%al,%%eax\nmovsbl %%al,%%eax\ncltd\nsetne %%al\nud2\n' >>"$work/i486.s"
printf 'mov %%cr0,%%eax\nmov %%eax,%%cr3\nlgdtl (%%eax)\nljmp $8,$0\nlret\niret\nhlt\n' >>"$work/i486.s"
# One later instruction a line, as objdump names it.
later=(cmovne nopw movd rdtsc endbr32 movaps cpuid rdrand shlx fisttps xsave fcomi sysenter cmpxchg8b popcnt
       lzcnt movbe crc32 prefetchnta sfence addps vaddps pshufb rdpmc fcmovb xgetbv rdseed andn adcx)
{
  echo .text
  echo nop
  echo 'cmovne %eax,%ebx'
  echo 'nopw 0(%eax)'
  echo 'movd %eax,%mm0'
  echo rdtsc
  echo endbr32
  echo 'movaps %xmm0,%xmm1'
  echo cpuid
  echo 'rdrand %eax'
  echo 'shlx %eax,%ebx,%ecx'
  echo 'fisttps (%eax)'
  echo 'xsave (%eax)'
  echo 'fcomi %st(1),%st'
  echo sysenter
  echo 'cmpxchg8b (%eax)'
  echo 'popcnt %eax,%ebx'
  echo 'lzcnt %eax,%ebx'
  echo 'movbe (%eax),%ebx'
  echo 'crc32b %al,%ebx'
  echo 'prefetchnta (%eax)'
  echo sfence
  echo 'addps %xmm1,%xmm2'
  echo 'vaddps %ymm1,%ymm2,%ymm3'
  echo 'pshufb %xmm1,%xmm2'
  echo rdpmc
  echo 'fcmovb %st(1),%st'
  echo xgetbv
  echo 'rdseed %eax'
  echo 'andn %eax,%ebx,%ecx'
  echo 'adcx %eax,%ebx'
} >"$work/later.s"
gcc -m32 -c "$work/i486.s" -o "$work/i486.o"
gcc -m32 -c "$work/later.s" -o "$work/later.o"

"$check" "$work/i486.o" 2>"$work/i486.err" || { fail "the i486's own instructions are refused"; cat "$work/i486.err" >&2; }
rc=0
"$check" "$work/later.o" 2>"$work/later.err" || rc=$?
[ "$rc" = 1 ] || fail "later instructions: status $rc, expected 1"
for insn in "${later[@]}"; do
  grep -q ": $insn " "$work/later.err" || grep -q ": $insn\$" "$work/later.err" || fail "$insn is not listed"
done
[ "$(wc -l <"$work/later.err")" = "${#later[@]}" ] || { fail "not exactly the ${#later[@]} later instructions listed"; cat "$work/later.err" >&2; }
# One later instruction alone among the 486's own fails the check.
for insn in 'rdrand %eax' 'cpuid' 'fisttpl (%eax)' 'xsave (%eax)'; do
  printf '.text\nbswap %%eax\n%s\nfninit\n' "$insn" >"$work/one.s"
  gcc -m32 -c "$work/one.s" -o "$work/one.o"
  rc=0
  "$check" "$work/one.o" 2>/dev/null || rc=$?
  [ "$rc" = 1 ] || fail "$insn alone: status $rc, expected 1"
done
rc=0
"$check" "$work/none.o" 2>/dev/null || rc=$?
[ "$rc" = 2 ] || fail "a missing file: status $rc, expected 2"
"$check" "$images"/*.elf || fail "a built image has a later instruction"
[ "$failures" = 0 ] || exit 1
echo "all checks passed"
