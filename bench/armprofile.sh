#!/usr/bin/env bash
# Where an image's ARM instructions go for one ARP request, one ping of 56 bytes and one UDP
# datagram of UDP_SIZE bytes (32 by default) to port 20001, function by function, on the emulated
# board in the lab network: the board takes a lease from dnsmasq, then each probe is stepped in the
# debugger from the driver's take of the frame out of the receive ring to the end of its work
# (bench/armprofile.py). The console sends at once (--fast-console).
# Usage (as root): bench/armprofile.sh IMAGE.elf      e.g. build/lpc2378/quistel.elf or
#                  build/bench/board/lwip_board.elf (built by bench/compare.sh)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGE=$1
UDP_SIZE=${UDP_SIZE:-32}
EMULATOR=$ROOT/build/host/lpc2378-emu
[ -x "$EMULATOR" ] || { echo "armprofile: build the host preset first ($EMULATOR)" >&2; exit 1; }
[ -f "$IMAGE" ] || { echo "armprofile: no image $IMAGE" >&2; exit 1; }

# shellcheck source=../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
BOARD_PID=""
GDB_PID=""
finish() {
  for pid in $GDB_PID $BOARD_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  lab_down
}
trap finish EXIT
lab_up
lab_dhcp_start
MAC_DASH=02-5E-10-00-00-0A
PORT=$((20000 + RANDOM % 30000))
ip netns exec "$LAB_NS" "$EMULATOR" "$IMAGE" --tap "$LAB_TAP" --mac "$MAC_DASH" --fast-console --gdb "$PORT" \
  >"$LAB_DIR/console.txt" 2>"$LAB_DIR/board.txt" &
BOARD_PID=$!
for _ in $(seq 50); do
  grep -q "waiting for GDB" "$LAB_DIR/board.txt" && break
  sleep 0.1
done
# The debugger reaches the board's port inside the namespace.
ip netns exec "$LAB_NS" gdb-multiarch -batch -nx -ex "set confirm off" -ex "target remote 127.0.0.1:$PORT" \
  -ex "source $ROOT/bench/armprofile.py" -ex kill "$IMAGE" >"$LAB_DIR/profile.txt" 2>&1 &
GDB_PID=$!
DEVICE_IP=$(lab_wait_lease "$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')" 60) || { echo "armprofile: no lease" >&2; exit 1; }
sleep 3
profiled() { grep -q "^profiled $1" "$LAB_DIR/profile.txt"; }
wait_profiled() {
  for _ in $(seq 600); do
    profiled "$1" && return 0
    kill -0 "$GDB_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
lab_exec arping -c 1 -w 60 -i "$LAB_BRIDGE" "$DEVICE_IP" >/dev/null 2>&1 || true
wait_profiled "ARP request" || true
lab_exec ping -q -n -c 1 -W 60 "$DEVICE_IP" >/dev/null 2>&1 || true
wait_profiled "ICMP echo" || true
lab_exec python3 -c "
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(60)
s.sendto(bytes(65 + i % 26 for i in range($UDP_SIZE)), ('$DEVICE_IP', 20001))
try:
    s.recvfrom(2048)
except socket.timeout:
    pass
" || true
wait_profiled "UDP echo" || true
wait "$GDB_PID" || true
GDB_PID=""
sed -n '/^ARP request: /,$p' "$LAB_DIR/profile.txt"
grep -q "^UDP echo: " "$LAB_DIR/profile.txt" || { echo "armprofile: incomplete:" >&2; cat "$LAB_DIR/profile.txt" >&2; exit 1; }
