#!/usr/bin/env bash
# Figures of an image on the emulated board, in the lab network of the host programs: the board
# takes a lease from dnsmasq, then answers COUNT ARP requests (arping), COUNT pings of 56 data
# bytes and COUNT UDP datagrams of 32 bytes to port 20001, one at a time; at the end its --stats
# report shows the instructions from each request's arrival in the receive ring to its reply's
# transmit produce, the deepest stack per mode and the emulation's speed.
# Usage (as root): emulator/figures.sh IMAGE.elf [EMULATOR OPTIONS...]   COUNT=20 by default
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGE=$1
shift
COUNT=${COUNT:-20}
EMULATOR=$ROOT/build/host/lpc2378-emu
[ -x "$EMULATOR" ] || { echo "figures: build the host preset first ($EMULATOR)" >&2; exit 1; }
[ -f "$IMAGE" ] || { echo "figures: no image $IMAGE (build the lpc2378 preset)" >&2; exit 1; }

# shellcheck source=../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
BOARD_PID=""
finish() {
  if [ -n "$BOARD_PID" ]; then
    kill "$BOARD_PID" 2>/dev/null || true
    wait "$BOARD_PID" 2>/dev/null || true
  fi
  lab_down
}
trap finish EXIT
lab_up
lab_dhcp_start
MAC_DASH=02-5E-10-00-00-09
ip netns exec "$LAB_NS" "$EMULATOR" "$IMAGE" --tap "$LAB_TAP" --mac "$MAC_DASH" --stats "$@" \
  >"$LAB_DIR/console.txt" 2>"$LAB_DIR/stats.txt" &
BOARD_PID=$!
DEVICE_IP=$(lab_wait_lease "$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')" 60) || { echo "figures: no lease" >&2; exit 1; }
# The lease is in the file once dnsmasq has sent its acknowledgement; give the board a moment.
sleep 3
echo "board at $DEVICE_IP: $COUNT ARP requests, pings of 56 bytes, UDP datagrams of 32 bytes"
lab_exec arping -q -c "$COUNT" -w $((COUNT * 2)) -i "$LAB_BRIDGE" "$DEVICE_IP" || true
lab_exec ping -q -n -c "$COUNT" -i 0.5 -W 3 "$DEVICE_IP" | tail -2 || true
lab_exec python3 - "$DEVICE_IP" "$COUNT" <<'PY'
import socket, sys
device, count = sys.argv[1], int(sys.argv[2])
answered = 0
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(5)
    for i in range(count):
        s.sendto(bytes(65 + (i + j) % 26 for j in range(32)), (device, 20001))
        try:
            s.recvfrom(2048)
            answered += 1
        except socket.timeout:
            pass
print(f"udp echo: {answered} of {count} answered")
PY
kill -INT "$BOARD_PID"
wait "$BOARD_PID" || true
BOARD_PID=""
cat "$LAB_DIR/stats.txt"
