#!/usr/bin/env bash
# The end-to-end suite of the host programs (device_e2e.sh, unchanged) against an image on the
# emulated board: the board program is lpc2378-emu IMAGE with the options given here, then the
# suite's own options. The emulator's standard error (its figures at exit, and anything it had
# to report) is kept apart from the console and checked after the suite: the board must have
# touched nothing no model answers and taken no exception. A note that it fell behind real time
# is shown but fails nothing by itself: the suite's own timing checks say whether it mattered.
# Usage: emu_device_e2e.sh EMULATOR IMAGE.elf velmora|quistel [EMULATOR OPTIONS...]
# Exit 77 (skipped) when not root or without the image.
set -u
EMULATOR=$1
IMAGE=$2
NAME=$3
shift 3
HERE=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespace, TAP, dnsmasq)"
  exit 77
fi
[ -f "$IMAGE" ] || { echo "skipped: no $IMAGE (build the lpc2378 preset first)"; exit 77; }

WORK=$(mktemp -d -t "emu-e2e-$NAME.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
BOARD="$WORK/board"
REPORT="$WORK/emulator.err"
{
  echo '#!/bin/sh'
  printf 'exec %q %q --stats' "$EMULATOR" "$IMAGE"
  for option in "$@"; do printf ' %q' "$option"; done
  printf ' "$@" 2>>%q\n' "$REPORT"
} >"$BOARD"
chmod +x "$BOARD"

bash "$HERE/device_e2e.sh" "$BOARD" "$NAME"
status=$?

echo "--- the emulator's report ---"
cat "$REPORT"
if grep -v -e '^lpc2378-emu statistics$' -e '^  ' -e '^lpc2378-emu: cannot keep up with real time' "$REPORT" |
    grep -q .; then
  echo "FAIL: the emulator reported more than its figures (see above)"
  status=1
fi
exit $status
