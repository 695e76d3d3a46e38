#!/usr/bin/env bash
# The same exchange with velmora on the host port and on the emulated board, one after the other
# in one lab, on the same TAP and with the same addresses: start with the DHCP server away, a
# lease from dnsmasq on the next DHCPDISCOVER, arping, one ping, one UDP echo, stop. The two
# consoles must be the same bytes, and so must the frames each device sent, once what differs
# between two runs by nature is masked (host_board_peer.py names it). The peers send fixed bytes;
# the kernel's neighbour entry for the device is made permanent after the lease and its IGMP
# reports are kept from the device, so that nothing of its own lands between the steps of one run
# and not the other. The lab is the one of its LAB_INDEX (scripts/lab.sh).
# Usage: host_board_e2e.sh HOST_PROGRAM EMULATOR IMAGE.elf      Exit 77 (skipped) when not root
# or without the image.
set -u

HOST_PROGRAM=$1
EMULATOR=$2
ELF=$3
HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq arping python3
[ -f "$ELF" ] || { echo "skipped: no $ELF (build the lpc2378 preset first)"; exit 77; }

BRIDGE_MAC=02:5e:10:00:62:01  # dnsmasq's and the peers' frames come from it in both runs

lab_checks_begin "host and board" velmora 02-5E-10-00-62-02 unused
lab_exec ip link set dev "$LAB_BRIDGE" address "$BRIDGE_MAC" || { fail "bridge address"; exit 1; }
# The lab's kernel reports its multicast groups at moments of its own choosing; those reports
# are no part of the exchange and are kept from the device.
lab_exec nft -f - <<EOF || { fail "IGMP filter"; exit 1; }
table bridge hb_quiet {
  chain to_device { type filter hook postrouting priority 0; oifname "$LAB_TAP" ip protocol igmp drop; }
}
EOF

# The console has not changed for a second and a half: the device has finished the step.
settled() {
  local before after
  before=$(stat -c %s "$CONSOLE")
  sleep 1.5
  after=$(stat -c %s "$CONSOLE")
  [ "$before" = "$after" ]
}

run_exchange() {  # label, program, arguments...
  local label=$1; shift
  CONSOLE=$LAB_DIR/console-$label.txt
  PCAP=$LAB_DIR/device-$label.pcap
  lab_exec ip neigh flush dev "$LAB_BRIDGE"
  rm -f "$LAB_DIR/dnsmasq.leases"
  ip netns exec "$LAB_NS" "$@" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP" \
    >"$CONSOLE" 2>"$LAB_DIR/stderr-$label.txt" &
  DEVICE_PID=$!
  # The server comes once the first DHCPDISCOVER is out: that one may meet a bridge port that
  # is not forwarding yet (the host port sends it the moment it attaches), the next, 5 s later,
  # is the one answered on both.
  check "$label: first DHCPDISCOVER sent" wait_until 30 console_has "Blok wyslany do sieci:"
  lab_dhcp_start || { fail "$label: dnsmasq start"; exit 1; }

  DEVICE_IP=$(lab_wait_lease "$MAC" 60)
  [ -n "$DEVICE_IP" ] || { fail "$label: lease from dnsmasq"; exit 1; }
  check "$label: bound at $DEVICE_IP" wait_until 20 console_has $'Adres bramy domyslnej='"$LAB_SERVER_IP"$'\r\n****'
  wait_until 20 settled
  lab_exec ip neigh replace "$DEVICE_IP" lladdr "$MAC" dev "$LAB_BRIDGE" nud permanent

  local arp_out
  arp_out=$(lab_exec arping -c 1 -w 5 -i "$LAB_BRIDGE" "$DEVICE_IP" 2>&1)
  check "$label: arping answered by $MAC" grep -qi "from $MAC" <<<"$arp_out"
  wait_until 20 settled
  run_peer "$label" python3 "$HERE/host_board_peer.py" ping "$DEVICE_IP"
  wait_until 20 settled
  run_peer "$label" python3 "$HERE/host_board_peer.py" udp "$DEVICE_IP"
  wait_until 20 settled

  stop_device
  lab_dhcp_stop
  check "$label: nothing on standard error but the emulator's figures" \
    bash -c "! grep -v -e '^lpc2378-emu statistics\$' -e '^  ' -e '^lpc2378-emu: cannot keep up with real time' \
      '$LAB_DIR/stderr-$label.txt' | grep -q ."
}

run_exchange host "$HOST_PROGRAM"
HOST_IP=$DEVICE_IP
run_exchange board "$EMULATOR" "$ELF" --fast-console --stats
check "the same address on both ($HOST_IP, $DEVICE_IP)" [ "$HOST_IP" = "$DEVICE_IP" ]

run_peer "compare" python3 "$HERE/host_board_peer.py" compare "$MAC" \
  "$LAB_DIR/console-host.txt" "$LAB_DIR/console-board.txt" "$LAB_DIR/device-host.pcap" "$LAB_DIR/device-board.pcap"

checks_summary "host and board"
