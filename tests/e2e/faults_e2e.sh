#!/usr/bin/env bash
# Faults around one host program in a private lab, in this order, each with the time it took to
# recover:
#   1. 30 % of the frames lost both ways on the bridge while the device negotiates: bound within
#      a bounded number of tries;
#   2. the TAP's carrier down for 10 s and up again: answering again;
#   3. the DHCP server stopped before the lease is given up: at three quarters of the lease the
#      device asks every 5 s; the server back: bound again at its next try;
#   4. the server restarted with another address range: the old server's last offer still comes
#      first, the request for the old address is refused, the new range is negotiated at once;
#   5. the TAP deleted under the running program: it ends with one line naming the device and a
#      non-zero status, its capture complete.
# After each of 1 to 4 the device answers 12 echoes in a row.
# Usage: faults_e2e.sh PROGRAM velmora|quistel      Exit 77 (skipped) when not root.
set -u

PROGRAM=$1
IMAGE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

# shellcheck source=../../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip nft /usr/sbin/dnsmasq tshark python3

case "$IMAGE" in
  velmora) MAC_DASH=02-5E-10-00-00-31 ;;
  quistel) MAC_DASH=02-5E-10-00-00-32 ;;
  *) echo "FAIL: unknown image $IMAGE"; exit 1 ;;
esac
MAC=$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')
MAX_TRIES=30        # DISCOVERs; with 30 % loss each way one negotiation in four goes through
BEGAN=$(date +%s)
now() { date +%s.%N; }
since() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$(now)"; }

lab_up || { fail "lab up"; exit 1; }
CONSOLE=$LAB_DIR/console.txt
PCAP=$LAB_DIR/device.pcap

# The device's own capture, flushed whenever it idles: its DHCP messages with their times.
sent_dhcp() {  # message type
  tshark -r "$PCAP" -n -Y "eth.src == $MAC && dhcp.option.dhcp == $1" -T fields -E separator=' ' \
    -e frame.time_epoch -e dhcp.option.requested_ip_address 2>/dev/null
}
acks() {
  tshark -r "$PCAP" -n -Y "dhcp.hw.mac_addr == $MAC && dhcp.option.dhcp == 5" -T fields -E separator=' ' \
    -e frame.time_epoch -e dhcp.ip.your 2>/dev/null
}
reports() { console_count "Adres IP="; }
echo12() {  # label
  local out
  out=$(lab_exec python3 "$HERE/labpeer.py" echo12 "$DEVICE_IP")
  case "$out" in ok:*) pass "$1: ${out#ok: }" ;; *) fail "$1: ${out#FAIL: }" ;; esac
}
leased_ip() { grep -aoE 'Adres IP=[0-9.]+' "$CONSOLE" | tail -n 1 | cut -d= -f2; }

# ---- 1. frame loss during the negotiation --------------------------------------------------------
lab_loss 30
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
started=$(now)
start_device "$PROGRAM" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP"
if wait_until $((MAX_TRIES * 5 + 5)) bash -c "[ \$(grep -caF 'Adres IP=' '$CONSOLE') -ge 1 ]"; then
  took=$(since "$started")
  tries=$(sent_dhcp 1 | wc -l)
  check "30 % loss: bound after $tries DHCPDISCOVERs, ${took} s (at most $MAX_TRIES tries)" [ "$tries" -le "$MAX_TRIES" ]
else
  fail "30 % loss: not bound within $MAX_TRIES tries"
  exit 1
fi
lab_loss 0
DEVICE_IP=$(leased_ip)
sleep 0.5
echo12 "after the loss"

# ---- 2. carrier down for 10 s ------------------------------------------------------------------
lab_exec ip link set "$LAB_TAP" down
sleep 10
check "carrier down 10 s: the program keeps running" kill -0 "$DEVICE_PID"
lab_exec ip link set "$LAB_TAP" up
up_at=$(now)
if wait_until 20 lab_exec ping -n -c 1 -W 0.3 "$DEVICE_IP" >/dev/null; then
  pass "carrier up again: ping answered $(since "$up_at") s later"
else
  fail "carrier up again: no ping answered within 20 s"
fi
echo12 "after the carrier came back"

# ---- 3. server away across the end of the lease --------------------------------------------------
read -r ack1 _ < <(acks | tail -n 1)
lab_dhcp_stop
pass "server stopped $(since "$ack1") s after the lease was granted (given up at 90 s)"
# Three DISCOVERs after the address was given up, then the server comes back.
given_up() { [ "$(sent_dhcp 1 | awk -v t="$ack1" '$1 > t' | wc -l)" -ge "$1" ]; }
if wait_until 120 given_up 3; then
  mapfile -t asks < <(sent_dhcp 1 | awk -v t="$ack1" '$1 > t { print $1 }')
  gaps=$(python3 -c 'import sys; t = [float(x) for x in sys.argv[1:4]]; print(" ".join(f"{b - a:.2f}" for a, b in zip(t, t[1:])))' \
    "${asks[@]:0:3}")
  check "server away: the device asks every 5 s (${gaps// / s, } s apart)" python3 -c '
import sys; sys.exit(not all(4.5 <= float(g) <= 5.8 for g in sys.argv[1:]))' $gaps
  check "server away: the address was given up 90 s after the lease ($(python3 -c "print(f'{${asks[0]} - $ack1:.2f}')") s)" \
    python3 -c "import sys; sys.exit(not 89 <= ${asks[0]} - $ack1 <= 92)"
else
  fail "server away: no three DHCPDISCOVERs after the address was given up"
fi
before=$(reports)
lab_dhcp_start || { fail "dnsmasq restart"; exit 1; }
back_at=$(now)
if wait_until 15 bash -c "[ \$(grep -caF 'Adres IP=' '$CONSOLE') -gt $before ]"; then
  pass "server back: bound again $(since "$back_at") s after it returned, at $(leased_ip)"
else
  fail "server back: not bound again within 15 s"
fi
DEVICE_IP=$(leased_ip)
echo12 "after the server came back"

# ---- 4. server restarted with another range ----------------------------------------------------
OLD_IP=$DEVICE_IP
read -r ack2 _ < <(acks | tail -n 1)
lab_dhcp_stop
rm -f "$LAB_DIR/dnsmasq.leases"
LAB_RANGE_FIRST=${LAB_SUBNET_PREFIX}.150
LAB_RANGE_LAST=${LAB_SUBNET_PREFIX}.199
LAB_DHCP_EXTRA=(--dhcp-reply-delay=1)
lab_dhcp_start || { fail "dnsmasq with another range"; exit 1; }
left=$(python3 -c "print(int($ack2 + 100 - float('$(now)')))")
run_peer "new range" env LAB_BRIDGE="$LAB_BRIDGE" python3 "$HERE/fault_peer.py" stale-offer "$LAB_TAP" "$MAC" "$OLD_IP" \
  "$LAB_RANGE_FIRST" "$LAB_RANGE_LAST" "$left"
sleep 0.5
DEVICE_IP=$(leased_ip)
check "new range: the console reports the new address ($DEVICE_IP)" [ "$DEVICE_IP" != "$OLD_IP" ]
echo12 "after the new range"

# ---- 5. the TAP deleted under the program ------------------------------------------------------
lab_exec ip link del "$LAB_TAP"
deleted_at=$(now)
for _ in $(seq 1 50); do kill -0 "$DEVICE_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$DEVICE_PID" 2>/dev/null; then
  fail "TAP deleted: the program still runs 5 s later"
else
  wait "$DEVICE_PID"
  status=$?
  DEVICE_PID=""
  pass "TAP deleted: the program ended $(since "$deleted_at") s later"
  check "TAP deleted: non-zero status ($status)" [ "$status" -ne 0 ]
  last=$(tail -n 1 "$CONSOLE")
  check "TAP deleted: one line naming the device ($last)" \
    [ "$last" = "$(basename "$PROGRAM"): TAP device '$LAB_TAP' was deleted" ]
  check "TAP deleted: capture complete and readable" bash -c \
    "tshark -r '$PCAP' -n >/dev/null 2>'$LAB_DIR/tshark.err' && ! grep -qi 'cut short\|appears to be damaged' '$LAB_DIR/tshark.err'"
fi

echo "$IMAGE faults: $FAILURES failed ($(( $(date +%s) - BEGAN )) s)"
[ "$FAILURES" -eq 0 ]
