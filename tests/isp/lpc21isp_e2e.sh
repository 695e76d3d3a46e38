#!/usr/bin/env bash
# Debian's lpc21isp against the boot loader's ISP engine on a pseudo-terminal, exactly as it is
# run against a board's serial port: programming quistel.hex at 38400 baud and velmora.bin at
# 9600 with -verify, the flash then holding the image; -detectonly naming the part; a flash
# with no valid user code (a board cut off while being programmed) programmed again.
# Usage: lpc21isp_e2e.sh ISP_PTY IMAGE_DIR      (exit 77: lpc21isp or the images missing)
set -euo pipefail

isp_pty=$1
images=$2
command -v lpc21isp >/dev/null || { echo "no lpc21isp: scripts/install-deps.sh lab"; exit 77; }
for f in quistel.hex quistel.bin velmora.bin; do
  [ -f "$images/$f" ] || { echo "no $images/$f: build the lpc2378 preset first"; exit 77; }
done

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/isp.log" ] && tail -20 "$work/isp.log"; exit 1; }

# Serves the flash file $1 on a new pseudo-terminal (paced as a serial line with --paced); its
# path in $pty.
serve() {
  : > "$work/pty.out"
  "$isp_pty" "$@" > "$work/pty.out" 2> "$work/pty.err" &
  pid=$!
  for _ in $(seq 100); do
    pty=$(head -n 1 "$work/pty.out")
    [ -n "$pty" ] && return 0
    sleep 0.05
  done
  fail "isp-pty gave no terminal: $(cat "$work/pty.err")"
}
# Waits for the engine to end by itself (after Go), or ends it.
finish() {
  local stop=${1:-}
  [ -n "$stop" ] && kill -TERM "$pid"
  wait "$pid" || fail "isp-pty: $(cat "$work/pty.err")"
  pid=""
}
# The flash file $1 holds the image $2 from address 0, and is erased from the end of the last
# 4 KiB block lpc21isp copied (which ends in whatever followed the image in its buffer).
holds() {
  local size end
  size=$(stat -c %s "$2")
  cmp -n "$size" "$1" "$2" >/dev/null || fail "the flash does not hold $(basename "$2"): $(cmp -n "$size" "$1" "$2" || true)"
  end=$(( (size + 4095) / 4096 * 4096 ))
  [ "$(tail -c +$((end + 1)) "$1" | tr -d '\377' | wc -c)" -eq 0 ] || fail "the flash is not erased beyond $end"
}
program() {
  local started
  started=$(date +%s%N)
  timeout 300 lpc21isp "$@" > "$work/isp.log" 2>&1 || fail "lpc21isp $* ended with $?"
  echo "lpc21isp $*: $(( ($(date +%s%N) - started) / 1000000 )) ms"
}

flash=$work/board.flash

# An erased board (a new flash file), quistel.hex as docs/lpc2378.md programs a real board, at
# the pace of the serial line.
serve "$flash" --paced
program -verify -hex "$images/quistel.hex" "$pty" 38400 12000
grep -q "Download Finished and Verified correct" "$work/isp.log" || fail "no verified download"
finish
grep -q '^go 0x' "$work/pty.out" || fail "no Go: $(cat "$work/pty.out")"
holds "$flash" "$images/quistel.bin"
echo "quistel.hex programmed and verified; $(tail -n 1 "$work/pty.out")"

# The part, as the tool names it; the flash stays as it was.
cp "$flash" "$work/before"
serve "$flash"
program -detectonly -hex "$images/quistel.hex" "$pty" 38400 12000
finish stop
grep -q "Read part ID: LPC2378," "$work/isp.log" || fail "not named the LPC2378: $(grep 'part ID' "$work/isp.log")"
cmp -s "$flash" "$work/before" || fail "-detectonly changed the flash"
echo "$(grep 'Read part ID' "$work/isp.log")"

# velmora's .bin over quistel at 9600 baud.
serve "$flash"
program -verify -bin "$images/velmora.bin" "$pty" 9600 12000
finish
holds "$flash" "$images/velmora.bin"
echo "velmora.bin programmed and verified at 9600"

# Cut off while being programmed: sector 0 erased first, the rest still the old image. The
# boot loader has no valid user code to start and stays in ISP; the board is programmed again.
dd if=/dev/zero bs=4096 count=1 2>/dev/null | tr '\0' '\377' | dd of="$flash" conv=notrunc 2>/dev/null
serve "$flash"
program -wipe -verify -hex "$images/quistel.hex" "$pty" 38400 12000
finish
holds "$flash" "$images/quistel.bin"
echo "a board without valid user code programmed again"
echo "lpc21isp e2e: all passed"
