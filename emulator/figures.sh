#!/usr/bin/env bash
# Figures of an image on the emulated board, in the lab network of the host programs: the board
# takes a lease from dnsmasq, then answers COUNT ARP requests (arping), COUNT pings of 56 data
# bytes and COUNT UDP datagrams of 32 bytes (UDP_SIZE) to port 20001, one at a time; at the end its
# --stats report shows the instructions from each request's arrival in the receive ring to its
# reply's transmit produce, the deepest stack per mode and the emulation's speed. Every reply is
# checked (the UDP echoes byte for byte, each with its console report); the line "checked: every
# reply right" says that all COUNT of each kind came back right.
# Usage (as root): emulator/figures.sh IMAGE.elf [EMULATOR OPTIONS...]   COUNT=20, UDP_SIZE=32 by default
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGE=$1
shift
COUNT=${COUNT:-20}
UDP_SIZE=${UDP_SIZE:-32}
EMULATOR=${EMULATOR:-$ROOT/build/host/lpc2378-emu}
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
echo "board at $DEVICE_IP: $COUNT ARP requests, pings of 56 bytes, UDP datagrams of $UDP_SIZE bytes"
arp_replies=$(lab_exec arping -c "$COUNT" -w $((COUNT * 2)) -i "$LAB_BRIDGE" "$DEVICE_IP" 2>&1 |
  sed -n 's/.* \([0-9]*\) packets received.*/\1/p' || true)
ping_replies=$(lab_exec ping -q -n -c "$COUNT" -i 0.5 -W 3 "$DEVICE_IP" 2>&1 |
  sed -n 's/.* \([0-9]*\) received.*/\1/p' || true)
echo "arp: ${arp_replies:-0} of $COUNT answered; ping: ${ping_replies:-0} of $COUNT answered"
# The echo is "Echo: " and at most 120 bytes of the data (which holds no zero byte), from the
# board's address and port; the port the reports name is the sender's.
udp_result=$(lab_exec python3 - "$DEVICE_IP" "$COUNT" "$UDP_SIZE" <<'PY'
import socket, sys
device, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
right = 0
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(5)
    s.bind(("", 0))
    for i in range(count):
        data = bytes(65 + (i + j) % 26 for j in range(size))
        s.sendto(data, (device, 20001))
        try:
            reply, sender = s.recvfrom(2048)
            if reply == b"Echo: " + data[:120] and sender == (device, 20001):
                right += 1
        except socket.timeout:
            pass
    port = s.getsockname()[1]
print(right, port)
PY
)
read -r udp_right udp_port <<<"$udp_result"
echo "udp echo: ${udp_right:-0} of $COUNT answered right"
kill -INT "$BOARD_PID"
wait "$BOARD_PID" || true
BOARD_PID=""
reports=$(grep -c -F "Przyszedl pakiet UDP od IP=$LAB_SERVER_IP, port=${udp_port:-0} odeslano te echo." \
  "$LAB_DIR/console.txt" || true)
echo "console: ${reports:-0} of $COUNT echo reports"
cat "$LAB_DIR/stats.txt"
if [ "${arp_replies:-0}" = "$COUNT" ] && [ "${ping_replies:-0}" = "$COUNT" ] && [ "${udp_right:-0}" = "$COUNT" ] &&
   [ "${reports:-0}" = "$COUNT" ]; then
  echo "checked: every reply right"
fi
