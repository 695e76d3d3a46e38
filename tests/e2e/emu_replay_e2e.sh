#!/usr/bin/env bash
# A run on the emulated board against the lab's dnsmasq, recorded (--record) and replayed twice:
# the board takes a lease, answers pings and UDP echoes; each replay, with no TAP and no wall
# clock, must print the same console and write the same capture, byte for byte, and end with
# the recorded status. Runs altered on purpose must say where they leave the record: one with a
# byte of the first UDP datagram to the echo port changed in the record (the chunk's checksum
# made right again, so that the file is sound and the run is not), and, where one is given, one
# with a board option added that changes the board's course (ALTERING, "-" for none).
# Usage: emu_replay_e2e.sh EMULATOR IMAGE.elf ALTERING [EMULATOR OPTIONS...]
# Exit 77 (skipped) when not root or without the image.
set -u
EMULATOR=$1
IMAGE=$2
ALTERING=$3
shift 3
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespace, TAP, dnsmasq)"
  exit 77
fi
[ -f "$IMAGE" ] || { echo "skipped: no $IMAGE (build the lpc2378 preset first)"; exit 77; }

# shellcheck source=../../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
BOARD_PID=""
WORK=$(mktemp -d -t emu-replay.XXXXXX)
finish() {
  if [ -n "$BOARD_PID" ]; then
    kill "$BOARD_PID" 2>/dev/null || true
    wait "$BOARD_PID" 2>/dev/null || true
  fi
  lab_down
  rm -rf "$WORK"
}
trap finish EXIT
failures=0
check() {  # what, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

lab_up
lab_dhcp_start
MAC_DASH=02-5E-10-00-00-0B
ip netns exec "$LAB_NS" "$EMULATOR" "$IMAGE" --tap "$LAB_TAP" --mac "$MAC_DASH" --record "$WORK/run.rec" \
  --pcap "$WORK/run.pcap" "$@" >"$WORK/run.console" 2>"$WORK/run.err" &
BOARD_PID=$!
if ! DEVICE_IP=$(lab_wait_lease "$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')" 60); then
  echo "FAIL: no lease"
  cat "$WORK/run.err"
  exit 1
fi
sleep 2
pings=$(lab_exec ping -q -n -c 5 -i 0.2 -W 3 "$DEVICE_IP" 2>&1 | sed -n 's/.* \([0-9]*\) received.*/\1/p' || true)
echoes=$(lab_exec python3 - "$DEVICE_IP" <<'PY'
import socket, sys
right = 0
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(5)
    for i in range(5):
        data = bytes(97 + (i + j) % 26 for j in range(24))
        s.sendto(data, (sys.argv[1], 20001))
        try:
            reply, _ = s.recvfrom(2048)
            right += reply == b"Echo: " + data
        except socket.timeout:
            pass
print(right)
PY
)
kill -INT "$BOARD_PID"
wait "$BOARD_PID"
status=$?
BOARD_PID=""
check "the recorded run: a lease, 5 of 5 pings (${pings:-0}) and UDP echoes (${echoes:-0}), status 0 ($status)" \
  test "${pings:-0}" = 5 -a "${echoes:-0}" = 5 -a "$status" = 0
check "the recorded run said nothing on standard error" test ! -s "$WORK/run.err"

for n in 1 2; do
  "$EMULATOR" --replay "$WORK/run.rec" --pcap "$WORK/replay$n.pcap" >"$WORK/replay$n.console" 2>"$WORK/replay$n.err"
  status=$?
  check "replay $n: status 0 ($status), nothing said" test "$status" = 0 -a ! -s "$WORK/replay$n.err"
  check "replay $n: the console byte for byte ($(wc -c <"$WORK/replay$n.console") bytes)" \
    cmp -s "$WORK/run.console" "$WORK/replay$n.console"
  check "replay $n: the capture byte for byte ($(wc -c <"$WORK/replay$n.pcap") bytes)" \
    cmp -s "$WORK/run.pcap" "$WORK/replay$n.pcap"
done
cat "$WORK/replay1.err"

# The first data byte of the first datagram to the echo port changed in the record, its chunk's
# CRC-32 set right: its echo differs (or, with its checksum failing, is never sent).
python3 - "$WORK/run.rec" "$WORK/altered.rec" <<'PY'
import struct, sys, zlib
data = bytearray(open(sys.argv[1], "rb").read())
at = 16
while at < len(data):
    kind, length = data[at], struct.unpack_from("<I", data, at + 4)[0]
    frame = data[at + 8 + 16:at + 8 + length]
    udp = 14 + 4 * (frame[14] & 15) if len(frame) > 14 else 0
    if kind == 16 and frame[12:14] == b"\x08\x00" and frame[23] == 17 and frame[udp + 2:udp + 4] == b"\x4e\x21":
        data[at + 8 + 16 + udp + 8] ^= 0x20
        struct.pack_into("<I", data, at + 8 + length, zlib.crc32(data[at:at + 8 + length]))
        break
    at += 8 + length + 4
else:
    sys.exit("no datagram to the echo port in the record")
open(sys.argv[2], "wb").write(data)
PY
"$EMULATOR" --replay "$WORK/altered.rec" >/dev/null 2>"$WORK/altered.err"
status=$?
cat "$WORK/altered.err"
check "a datagram altered in the record: status 4 ($status), one line: where and which frame" \
  test "$status" = 4 -a "$(wc -l <"$WORK/altered.err")" = 1
# The board parts from the record where it first does something else: a frame sent otherwise, or
# (its checksum failing, the datagram dropped) another count of instructions at the next input.
check "  ... it names the frame sent that differs from the record's, or the instruction counts" \
  grep -Eq "^lpc2378-emu: the replay diverges at instruction [0-9]+ \(cycle [0-9]+\): (frame [0-9]+ sent .* differs from the record's|at cycle [0-9]+ the record is at instruction [0-9]+)" \
  "$WORK/altered.err"
if [ "$ALTERING" != - ]; then
  "$EMULATOR" --replay "$WORK/run.rec" "$ALTERING" >/dev/null 2>"$WORK/option.err"
  status=$?
  cat "$WORK/option.err"
  check "a board option added ($ALTERING): status 4 ($status), said in one line" \
    test "$status" = 4 -a "$(grep -c '^lpc2378-emu: the replay diverges at instruction' "$WORK/option.err")" = 1
fi

head -c 1000 "$WORK/run.rec" >"$WORK/cut.rec"
"$EMULATOR" --replay "$WORK/cut.rec" >/dev/null 2>"$WORK/cut.err"
status=$?
check "a cut record: status 1 ($status), refused in one line" \
  test "$status" = 1 -a "$(wc -l <"$WORK/cut.err")" = 1
cat "$WORK/cut.err"
echo "emulator replay: $failures failed"
[ "$failures" = 0 ]
