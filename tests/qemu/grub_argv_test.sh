#!/usr/bin/env bash
# What the bring-up receives from each loader, read back by argv-echo, which carries the
# bring-up's name and prints its argument vector:
# - the boot image's menu (argv-echo.iso: platform/pc/boot/grub.cfg with argv-echo in the
#   bring-up's place), every entry chosen with the arrow keys and Enter through QEMU's monitor
#   (sendkey), as a user chooses it: the argument vector is the program's name and exactly
#   the rates on the entry's multiboot line;
# - two lines edited in GRUB's menu editor (e, then the line changed, then Ctrl-X): rates
#   added to the default entry, and an entry's rates replaced;
# - QEMU's -kernel and bringup-sim --image with the same rates: the same argument vector,
#   line for line.
source "$(dirname "$0")/lib.sh"
require_accel

iso="$IMAGES/argv-echo.iso"
cfg="$HERE/../../platform/pc/boot/grub.cfg"
sim="$IMAGES/../host/tools/bringup-sim"
[ -f "$iso" ] || { echo "FAIL: no test boot image $iso" >&2; exit 1; }
[ -x "$sim" ] || { echo "FAIL: $sim is missing: build the host preset first" >&2; exit 1; }

# The words after the image's path on each entry's multiboot line, one entry a line.
mapfile -t entries < <(awk '$1 == "multiboot" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' "$cfg")
[ "${#entries[@]}" -ge 2 ] || { echo "FAIL: no menu entries in $cfg" >&2; exit 1; }

# The editor shows an entry as "setparams 'TITLE'", an empty line, then the entry's body: the
# line number (from 0) of the multiboot line in GRUB's editor, for each entry.
mapfile -t editor_line < <(awk '/^menuentry / { body = 0; next }
  /^}/ { next }
  { if ($1 == "multiboot") print body + 2; body++ }' "$cfg")

# The argument vector argv-echo prints for WORDS, as the bring-up would receive them: the
# runtime keeps the name=value words for itself.
want_argv() {
  local words=() w i
  for w in "$@"; do [[ $w =~ ^[a-z0-9_-]+= ]] || words+=("$w"); done
  echo "argc=$((${#words[@]} + 1))"
  echo "argv[0]=[bringup]"
  for ((i = 0; i < ${#words[@]}; i++)); do echo "argv[$((i + 1))]=[${words[i]}]"; done
  echo "argv[argc]=null"
}

# The serial console an entry's words choose: ttyS0 (COM1, the default), ttyS1 (COM2) or none.
console_of() {
  local w port=ttyS0
  for w in "$@"; do
    case $w in
      console=none) port=none ;;
      console=ttyS1*) port=ttyS1 ;;
      console=*) port=ttyS0 ;;
    esac
  done
  echo "$port"
}

# grub_keys NAME KEYS...: boots the test image, chooses through GRUB's menu with KEYS
# (grub_menu_keys) and takes the program's lines: $WORK/NAME.program from COM1, and
# $WORK/NAME.program2 from COM2.
grub_keys() {
  local name=$1
  shift
  grub_menu_keys "$name" "$iso" "$@"
  # The editor shows the hand-over line's echo command too: the program's bytes follow the
  # last one, which GRUB prints as it runs the entry, and its line end (GRUB's "\n\r"). Each
  # entry's hand-over line begins alike; the serial console's CR LF are read as LF. An entry
  # that moves the console to COM2 leaves COM1 after its hand-over line: COM2 holds the
  # program's bytes alone.
  perl -0777 -e '
    my ($in, $out) = @ARGV;
    open(my $f, "<", $in) or exit 1; binmode $f; local $/; my $t = <$f>;
    my $at = rindex($t, "-- GRUB hands over;");
    exit 2 if $at < 0;
    my $end = index($t, "\n\r", $at);
    exit 2 if $end < 0;
    $t = substr($t, $end + 2);
    $t =~ s/\r\n/\n/g;
    # With record=serial the access record follows the program, after its own delimiter line.
    $t =~ s/^-- the access record follows .*\z//ms;
    open(my $o, ">", $out) or exit 1; binmode $o; print $o $t;' "$WORK/$name.com1" "$WORK/$name.program" ||
    { fail "$name: no hand-over line on COM1"; : >"$WORK/$name.program"; }
  text "$WORK/$name.com2" "$WORK/$name.program2" 2>/dev/null || : >"$WORK/$name.program2"
}

# sendkey names of the characters of TEXT.
keys_of() {
  local text=$1 i c
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      " ") echo spc ;;
      *) echo "$c" ;;
    esac
  done
}

for ((n = 0; n < ${#entries[@]}; n++)); do
  keys=()
  for ((i = 0; i < n; i++)); do keys+=(down); done
  grub_keys "entry$n" "${keys[@]}" ret &
done
# The default entry with two rates added; the third entry's rates replaced by other ones.
down_to() {
  local i
  for ((i = 0; i < $1; i++)); do echo down; done
}
mapfile -t added < <(keys_of " 48000 70000")
mapfile -t to0 < <(down_to "${editor_line[0]}")
grub_keys edit_added e "${to0[@]}" ctrl-e "${added[@]}" ctrl-x &
third=(${entries[2]})
replace=()
tail=" ${entries[2]}"
for ((i = 0; i < ${#tail}; i++)); do replace+=(backspace); done
mapfile -t typed < <(keys_of " 11025 7000")
mapfile -t to2 < <(down_to "${editor_line[2]}")
grub_keys edit_replaced down down e "${to2[@]}" ctrl-e "${replace[@]}" "${typed[@]}" ctrl-x &
# -kernel and --image with the third entry's rates.
run kernel "$IMAGES/argv-echo.elf" "${third[@]}" &
"$sim" --image "$IMAGES/argv-echo.elf" "${third[@]}" >"$WORK/image.out" 2>"$WORK/image.err" &
wait

for ((n = 0; n < ${#entries[@]}; n++)); do
  read -r -a words <<<"${entries[n]}"
  want_argv "${words[@]}" >"$WORK/entry$n.want"
  case $(console_of "${words[@]}") in
    none)
      # The screen only: nothing of the program's on either serial port.
      [ ! -s "$WORK/entry$n.program" ] && [ ! -s "$WORK/entry$n.program2" ] ||
        fail "entry $n (multiboot line: ${entries[n]}): the program wrote to a serial port"
      continue ;;
    ttyS1) mv "$WORK/entry$n.program2" "$WORK/entry$n.program" ;;
  esac
  if ! cmp -s "$WORK/entry$n.program" "$WORK/entry$n.want"; then
    fail "entry $n (multiboot line: ${entries[n]:-no rates}): the program received another argument vector"
    diff "$WORK/entry$n.want" "$WORK/entry$n.program" >&2 || true
  fi
done
want_argv 48000 70000 >"$WORK/edit_added.want"
cmp -s "$WORK/edit_added.program" "$WORK/edit_added.want" ||
  { fail "edited default entry: another argument vector"; diff "$WORK/edit_added.want" "$WORK/edit_added.program" >&2 || true; }
want_argv 11025 7000 >"$WORK/edit_replaced.want"
cmp -s "$WORK/edit_replaced.program" "$WORK/edit_replaced.want" ||
  { fail "edited third entry: another argument vector"; diff "$WORK/edit_replaced.want" "$WORK/edit_replaced.program" >&2 || true; }

expect_status kernel 0
cmp -s "$WORK/kernel.out" "$WORK/entry2.program" ||
  { fail "-kernel hands the program another argument vector than GRUB"; diff "$WORK/entry2.program" "$WORK/kernel.out" >&2 || true; }
cmp -s "$WORK/image.out" "$WORK/entry2.program" ||
  { fail "bringup-sim --image hands the program another argument vector than GRUB"; diff "$WORK/entry2.program" "$WORK/image.out" >&2 || true; }
finish
