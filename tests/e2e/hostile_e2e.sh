#!/usr/bin/env bash
# Hostile peers on the wire against one host program in a private lab: every malformed class of
# frame, written into the device's TAP from a packet socket (tests/e2e/hostile_peer.py), with a
# stale marker standing in the receive buffer behind each. In order:
#   1. no DHCP server: malformed DHCP replies while the device negotiates;
#   2. dnsmasq up, lease granted: ARP, IPv4, UDP, ICMP and Ethernet frames of every malformed
#      class; after each class the device answers ping and echo; 12 echoes in a row at the end;
#   3. the device's own capture: no marker byte in any frame it sent;
#   4. the console: nothing but what the firmware's rules print.
# Checks that rest on the safe forms of the DHCP client and the traces say so in their names.
# Usage: hostile_e2e.sh PROGRAM velmora|quistel      Exit 77 (skipped) when not root.
set -u

PROGRAM=$1
IMAGE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

# shellcheck source=../../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq python3

case "$IMAGE" in
  velmora) MAC_DASH=02-5E-10-00-00-11 ;;
  quistel) MAC_DASH=02-5E-10-00-00-12 ;;
  *) echo "FAIL: unknown image $IMAGE"; exit 1 ;;
esac
MAC=$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')
BEGAN=$(date +%s)

lab_up || { fail "lab up"; exit 1; }
# Fixed addresses everywhere, so that the marker byte can appear in nothing the peers send.
lab_exec ip link set "$LAB_BRIDGE" address 02:5e:10:00:00:fe
# Frames up to a whole frame buffer and one byte more must reach the device.
lab_exec ip link set "$LAB_TAP" mtu 1600
CONSOLE=$LAB_DIR/console.txt
PCAP=$LAB_DIR/device.pcap

start_device "$PROGRAM" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP"
check "greeting" wait_until 10 console_has "Oczekiwanie na przydzial adresow..."

# ---- 1. while negotiating ----------------------------------------------------------------------
run_peer "negotiating" python3 "$HERE/hostile_peer.py" negotiating "$LAB_TAP" "$MAC"

# ---- 2. once bound -----------------------------------------------------------------------------
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
DEVICE_IP=$(lab_wait_lease "$MAC" 30)
[ -n "$DEVICE_IP" ] || { fail "lease from dnsmasq"; exit 1; }
check "bound at $DEVICE_IP" wait_until 10 console_has "Adres IP=$DEVICE_IP"
run_peer "bound" python3 "$HERE/hostile_peer.py" bound "$LAB_TAP" "$MAC" "$DEVICE_IP"

# ---- 3. what the device sent -------------------------------------------------------------------
stop_device
check "SIGTERM ends the program with status 0 (got $DEVICE_STATUS)" [ "$DEVICE_STATUS" -eq 0 ]
run_peer "audit" python3 "$HERE/hostile_peer.py" audit "$PCAP" "$MAC"

# ---- 4. the console ----------------------------------------------------------------------------
# A peer's text may neither start a line (the forged report of 6.6.6.6) nor put a control byte
# on the terminal: every byte printable, every line ended by CR LF.
no_peer_lines() { ! grep -qa $'^Adres IP=6.6.6.6\r$' "$CONSOLE" && console_plain "$CONSOLE"; }
check "console: no line and no control byte from a peer [safe form: '.' for peer bytes in traces]" no_peer_lines
if [ "$IMAGE" = quistel ]; then
  check "console: greeting, address reports and echo reports only" console_quistel_lines "$CONSOLE"
else
  check "console: every line of printable bytes is one the firmware prints" console_velmora_lines "$CONSOLE"
fi

echo "$IMAGE hostile peers: $FAILURES failed ($(( $(date +%s) - BEGAN )) s)"
[ "$FAILURES" -eq 0 ]
