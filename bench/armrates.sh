#!/usr/bin/env bash
# The board's sustained rates on the emulated board, in the lab network: the image takes a lease,
# then for SECONDS each it answers a flood of pings of 56 bytes (ping -f: the next request as soon
# as the reply is in, at least every 10 ms) and a closed loop of UDP datagrams of 32 bytes to port
# 20001 (the next as soon as the echo is in, every echo checked); then datagrams offered open-loop
# at rising rates (RATES a second, a second each) with the echoes counted, up to the first rate
# at which some are lost (the receive ring or the frame pool full). Printed: the replies a second
# and the board's real-time ratio over the run (a rate counts only while the board keeps real
# time). The closed loops are bounded by the round trip through the emulator and the host too.
# Usage (as root): bench/armrates.sh IMAGE.elf [EMULATOR OPTIONS...]     SECONDS=5 by default
#   e.g. with --fast-console, and without it (the report at 9600 baud)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGE=$1
shift
SECONDS_EACH=${SECONDS:-5}
EMULATOR=$ROOT/build/host/lpc2378-emu
[ -x "$EMULATOR" ] || { echo "armrates: build the host preset first ($EMULATOR)" >&2; exit 1; }
[ -f "$IMAGE" ] || { echo "armrates: no image $IMAGE" >&2; exit 1; }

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
MAC_DASH=02-5E-10-00-00-0B
ip netns exec "$LAB_NS" "$EMULATOR" "$IMAGE" --tap "$LAB_TAP" --mac "$MAC_DASH" --stats "$@" \
  >"$LAB_DIR/console.txt" 2>"$LAB_DIR/stats.txt" &
BOARD_PID=$!
DEVICE_IP=$(lab_wait_lease "$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')" 60) || { echo "armrates: no lease" >&2; exit 1; }
sleep 3
lab_exec ping -c 1 -W 2 "$DEVICE_IP" >/dev/null 2>&1 || true
pings=$(lab_exec ping -f -q -n -w "$SECONDS_EACH" "$DEVICE_IP" 2>&1 | sed -n 's/.* \([0-9]*\) received.*/\1/p' || true)
udp=$(lab_exec python3 - "$DEVICE_IP" "$SECONDS_EACH" <<'PY'
import socket, sys, time
device, seconds = sys.argv[1], float(sys.argv[2])
right = 0
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(2)
    end = time.monotonic() + seconds
    i = 0
    while time.monotonic() < end:
        data = bytes(65 + (i + j) % 26 for j in range(32))
        s.sendto(data, (device, 20001))
        try:
            reply, _ = s.recvfrom(2048)
            if reply == b"Echo: " + data:
                right += 1
        except socket.timeout:
            pass
        i += 1
print(right)
PY
)
offered=$(lab_exec python3 - "$DEVICE_IP" ${RATES:-500 1000 2000 4000 8000 16000} <<'PY'
import socket, sys, threading, time
device, rates = sys.argv[1], [int(r) for r in sys.argv[2:]]
result = []
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(0.5)
    for rate in rates:
        got = [0]
        stop = threading.Event()
        def receive():
            while not stop.is_set():
                try:
                    s.recvfrom(2048)
                    got[0] += 1
                except socket.timeout:
                    pass
        t = threading.Thread(target=receive)
        t.start()
        start = time.monotonic()
        for i in range(rate):
            while time.monotonic() < start + i / rate:
                pass
            s.sendto(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", (device, 20001))
        time.sleep(1)
        stop.set()
        t.join()
        result.append("%d/s: %d of %d echoed" % (rate, got[0], rate))
        if got[0] < rate:
            break
print("; ".join(result))
PY
)
kill -INT "$BOARD_PID"
wait "$BOARD_PID" || true
BOARD_PID=""
ratio=$(sed -n 's/.*real-time ratio \([0-9.]*\).*/\1/p' "$LAB_DIR/stats.txt")
awk -v p="${pings:-0}" -v u="${udp:-0}" -v s="$SECONDS_EACH" -v r="${ratio:-?}" 'BEGIN {
  printf "pings answered a second: %.1f\nUDP echoes a second (each checked): %.1f\nreal-time ratio over the run: %s\n", p / s, u / s, r }'
echo "offered open-loop: $offered"
