#!/usr/bin/env bash
# quistel offline for 6 s of board time with --profile and --stats, the profile read by Debian's
# callgrind_annotate: its program totals are the run's instructions as --stats counts them, the
# function on top is the idle pass's network poll, the inclusive view has main holding all but the
# start-up and the PHY's negotiation, and a line of the poll's source carries cost. A --profile
# that names the image is refused and leaves the image as it was.
# Usage: profile_annotate.sh EMULATOR QUISTEL.elf      Exit 77 (skipped) without the image or
# without callgrind_annotate (valgrind).
set -u
EMULATOR=$1
IMAGE=$2
[ -f "$IMAGE" ] || { echo "skipped: no $IMAGE (build the lpc2378 preset first)"; exit 77; }
command -v callgrind_annotate >/dev/null || { echo "skipped: no callgrind_annotate (valgrind)"; exit 77; }
WORK=$(mktemp -d -t profile-annotate.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

"$EMULATOR" "$IMAGE" --offline --stop-after 6 --stats --profile "$WORK/quistel.callgrind" >/dev/null 2>"$WORK/stats" ||
  fail "the run ended with status $?: $(cat "$WORK/stats")"
instructions=$(awk '$1 == "instructions" { print $2; exit }' "$WORK/stats")
callgrind_annotate "$WORK/quistel.callgrind" >"$WORK/self" 2>&1 || fail "callgrind_annotate: $(cat "$WORK/self")"
callgrind_annotate --inclusive=yes "$WORK/quistel.callgrind" >"$WORK/inclusive" 2>&1 || fail "callgrind_annotate --inclusive"
sed -n 1,40p "$WORK/self"

totals=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' "$WORK/self")
[ -n "$instructions" ] && [ "$totals" = "$instructions" ] ||
  fail "the profile's totals ($totals) are not the run's instructions ($instructions)"
grep -q "warning\|WARNING" "$WORK/self" && fail "callgrind_annotate warned"

# The first function of the list (the lines after the "file:function" header and its rule).
top=$(sed -n '/file:function$/,$p' "$WORK/self" | sed -n 3p)
case "$top" in
  *net/ipservice.cpp:IPLayerPool*) ;;
  *) fail "the top function is not the idle pass's network poll: $top" ;;
esac
main=$(sed -n '/file:function$/,$p' "$WORK/inclusive" | grep -m1 ':main$' | sed 's/.*(\([0-9.]*\)%).*/\1/')
awk -v m="${main:-0}" 'BEGIN { exit !(m >= 80) }' || fail "main's inclusive share is ${main:-none} %, not 80 % or more"
# Auto-annotation of the poll's source: some line of it with a cost.
sed -n '/Auto-annotated source: .*net\/ipservice.cpp/,/Auto-annotated source/p' "$WORK/self" |
  grep -Eq '^ *[0-9][0-9,]* +\(' || fail "no line of net/ipservice.cpp carries cost"

cp "$IMAGE" "$WORK/image.elf"
"$EMULATOR" "$WORK/image.elf" --offline --stop-after 0.1 --profile "$WORK/image.elf" >/dev/null 2>"$WORK/refused"
refused=$?
[ "$refused" -eq 1 ] || fail "--profile naming the image: status $refused, not 1"
grep -q "is the image" "$WORK/refused" || fail "--profile naming the image: $(cat "$WORK/refused")"
cmp -s "$IMAGE" "$WORK/image.elf" || fail "--profile naming the image changed it"
"$EMULATOR" "$IMAGE" --offline --stop-after 0.1 --profile "$WORK/no/such/folder/p" >/dev/null 2>"$WORK/unwritable"
[ $? -eq 1 ] && grep -q "cannot write the profile" "$WORK/unwritable" || fail "an unwritable profile: $(cat "$WORK/unwritable")"
exit $status
