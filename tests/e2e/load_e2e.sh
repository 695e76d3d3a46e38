#!/usr/bin/env bash
# Load on one host program in a private lab, each for a bounded time and at the highest rate the
# machine reaches: ping -f for 100,000 requests, a UDP flood to the echo port, an ARP request
# storm and a broadcast storm (tests/e2e/load_peer.py). During each: the answered ratio and the
# round trips; after each: 12 echoes in a row (no frame buffer lost) and the program's CPU use
# back at idle.
# Usage: load_e2e.sh PROGRAM velmora|quistel [SECONDS]      Exit 77 (skipped) when not root.
set -u

PROGRAM=$1
IMAGE=$2
SECONDS_EACH=${3:-10}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

# shellcheck source=../../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq ping python3

MAC_DASH=02-5E-10-00-00-21
MAC=$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')
# Idle is well below this; a program still busy after a load is far above it.
IDLE_LIMIT_PERCENT=1
BEGAN=$(date +%s)

lab_up || { fail "lab up"; exit 1; }
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
CONSOLE=$LAB_DIR/console.txt
start_device "$PROGRAM" --tap "$LAB_TAP" --mac "$MAC_DASH"
DEVICE_IP=$(lab_wait_lease "$MAC" 30)
[ -n "$DEVICE_IP" ] || { fail "lease from dnsmasq"; exit 1; }
check "bound at $DEVICE_IP" wait_until 10 console_has "Adres IP=$DEVICE_IP"

cpu_percent() {  # seconds
  lab_exec python3 "$HERE/labpeer.py" cpu "$1" "$DEVICE_PID" | sed -E 's/.*total ([0-9.]+) %.*/\1/'
}
echo "load: idle before: $(cpu_percent 3) % of a core"

# After each load: every frame buffer back (12 echoes in a row) and the program idle again.
recovered() {  # label
  local out idle
  sleep 1
  out=$(lab_exec python3 "$HERE/labpeer.py" echo12 "$DEVICE_IP")
  case "$out" in ok:*) pass "after the $1: ${out#ok: }" ;; *) fail "after the $1: ${out#FAIL: }" ;; esac
  idle=$(cpu_percent 3)
  check "after the $1: CPU back at idle ($idle % of a core)" \
    python3 -c "import sys; sys.exit(not float('$idle') < $IDLE_LIMIT_PERCENT)"
}

# ---- ping -f -----------------------------------------------------------------------------------
started=$(date +%s.%N)
out=$(lab_exec ping -f -q -c 100000 -W 1 "$DEVICE_IP" 2>&1)
took=$(python3 -c "import time; print(f'{time.time() - $started:.1f}')")
summary=$(grep -E "transmitted|rtt" <<<"$out" | tr '\n' ' ')
echo "load: ping -f: $summary(${took} s)"
received=$(sed -nE 's/.* ([0-9]+) received.*/\1/p' <<<"$out")
check "ping -f: at least 99 % of 100000 answered (${received:-0})" [ "${received:-0}" -ge 99000 ]
recovered "ping flood"

# ---- UDP flood, ARP storm, broadcast storm -----------------------------------------------------
run_peer "UDP flood" python3 "$HERE/load_peer.py" udpflood "$DEVICE_IP" "$SECONDS_EACH"
recovered "UDP flood"
run_peer "ARP storm" python3 "$HERE/load_peer.py" arpstorm "$LAB_TAP" "$DEVICE_IP" "$SECONDS_EACH"
recovered "ARP storm"
run_peer "broadcast storm" python3 "$HERE/load_peer.py" bcaststorm "$LAB_TAP" "$DEVICE_IP" "$SECONDS_EACH"
recovered "broadcast storm"

stop_device
check "SIGTERM ends the program with status 0 (got $DEVICE_STATUS)" [ "$DEVICE_STATUS" -eq 0 ]
echo "$IMAGE under load: $FAILURES failed ($(( $(date +%s) - BEGAN )) s)"
[ "$FAILURES" -eq 0 ]
