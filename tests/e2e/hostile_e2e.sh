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

HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq python3
lab_checks_begin "$1" "$2" 02-5E-10-00-00-11 02-5E-10-00-00-12
# The device's address holds the lab's index: it must not be the marker byte the audit looks for.
[ "$LAB_INDEX" -ne $((0xA7)) ] || { fail "lab $LAB_INDEX's subnet holds the marker byte 0xA7: give this test another lab"; exit 1; }

# Fixed addresses everywhere, so that the marker byte can appear in nothing the peers send.
lab_exec ip link set "$LAB_BRIDGE" address 02:5e:10:00:00:fe
# Frames up to a whole frame buffer and one byte more must reach the device.
lab_exec ip link set "$LAB_TAP" mtu 1600

start_device "$PROGRAM" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP"
check "greeting" wait_until 10 console_has "Oczekiwanie na przydzial adresow..."

# ---- 1. while negotiating ----------------------------------------------------------------------
run_peer "negotiating" python3 "$HERE/hostile_peer.py" negotiating "$LAB_TAP" "$MAC"

# ---- 2. once bound -----------------------------------------------------------------------------
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
wait_bound 30
run_peer "bound" python3 "$HERE/hostile_peer.py" bound "$LAB_TAP" "$MAC" "$DEVICE_IP"

# ---- 3. what the device sent -------------------------------------------------------------------
stop_device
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

checks_summary "hostile peers"
