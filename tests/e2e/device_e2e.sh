#!/usr/bin/env bash
# One host program against real peers in a private lab: dnsmasq, ping, arping, a UDP socket
# client. One lab and one device run cover, in order:
#   1. DHCP server away: the device retries every 5 s and reports nothing;
#   2. server up: the lease arrives and the console reports address, mask and gateway;
#   3. ARP, ping (full echo up to 32 payload bytes, cut beyond), UDP echo and its cuts;
#   4. at three quarters of the 2-minute lease the address is given up and asked for again
#      (option 50), and granted again;
#   5. Ctrl-C-like stop (SIGTERM): clean exit, complete capture;
#   6. every frame the device sent, checked by tshark: no bad checksum, nothing malformed;
#   7. the console: traces in velmora, none in quistel.
# Usage: device_e2e.sh PROGRAM velmora|quistel      Exit 77 (skipped) when not root.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq tshark ping arping python3
lab_checks_begin "$1" "$2" 02-5E-10-00-00-01 02-5E-10-00-00-02
REPORT_PORT=40001

# ---- 1. no DHCP server yet ----------------------------------------------------------------------
start_device "$PROGRAM" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP"

GREETING=$'\r\nHello: serwer UDP z konfiguracja poprzez DHCP\r\nTo co wiadomo, to jedynie moj adres MAC='"$MAC_DASH"$'\r\nOczekiwanie na przydzial adresow...\r\n'
greeted() { head -c ${#GREETING} "$CONSOLE" | cmp -s - <(printf '%s' "$GREETING"); }
check "greeting with the address given by --mac comes first" wait_until 10 greeted

check "DHCPDISCOVER repeated while no server answers" wait_until 20 lines_at_least 3 sent_dhcp 1
mapfile -t times < <(sent_dhcp 1 | awk '{ print $1 }')
check "retries 5 s apart in real time (got ${times[*]:0:3})" \
  python3 -c 'import sys; t=[float(x) for x in sys.argv[1:]]; g=[b-a for a,b in zip(t,t[1:])]; sys.exit(not all(4.5 <= x <= 5.8 for x in g))' \
  "${times[@]:0:3}"
check "no address reported while the server is away" console_lacks "Parametry przydzielone"

# ---- 2. the server comes back: lease ----------------------------------------------------------
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
DEVICE_IP=$(lab_wait_lease "$MAC" "$(patient 20)")
if [ -z "$DEVICE_IP" ]; then
  fail "lease from dnsmasq once it is back"
  exit 1
fi
pass "lease from dnsmasq once it is back: $DEVICE_IP"
REPORT=$'\r\nParametry przydzielone przez DHCP:\r\nAdres IP='"$DEVICE_IP"$'\r\nMaska podsieci=255.255.255.0\r\nAdres bramy domyslnej='"$LAB_SERVER_IP"$'\r\n************************\r\n'
check "console reports address, mask and gateway" wait_until 10 console_has "$REPORT"

# ---- 3. the peers ------------------------------------------------------------------------------
arp_out=$(lab_exec arping -c 2 -w 5 -i "$LAB_BRIDGE" "$DEVICE_IP" 2>&1)
check "arping answered by $MAC" grep -qi "from $MAC" <<<"$arp_out"

ping_case() {  # payload size
  local size=$1 out want=$(( ($1 > 32 ? 32 : $1) + 8 ))
  out=$(lab_exec ping -n -c 1 -W 3 -s "$size" "$DEVICE_IP" 2>&1) || { echo "$out"; return 1; }
  grep -q "^$want bytes from $DEVICE_IP" <<<"$out" || { echo "$out"; return 1; }
  if [ "$size" -gt 32 ]; then grep -q "(truncated)" <<<"$out"; else ! grep -qE "truncated|wrong data" <<<"$out"; fi
}
for size in 0 16 32; do check "ping -s $size answered in full" ping_case "$size"; done
for size in 33 56 1400; do check "ping -s $size answered with 36 bytes of echo data" ping_case "$size"; done

run_peer "udp" python3 "$HERE/udp_peer.py" "$DEVICE_IP" "$REPORT_PORT"
check "console reports the datagram from port $REPORT_PORT" \
  console_has $'\r\nPrzyszedl pakiet UDP od IP='"$LAB_SERVER_IP"", port=$REPORT_PORT"$' odeslano te echo.\r\n'
check "nothing sent back to port 20001" [ -z "$(pcap_fields "eth.src == $MAC && udp.dstport == 20001" frame.number)" ]

# ---- 4. lease given up at three quarters and taken again --------------------------------------
check "second DHCP report after three quarters of the lease" \
  wait_until 130 console_count_at_least 2 "Adres IP=$DEVICE_IP"
check "second DHCPACK in the capture" wait_until 10 lines_at_least 2 acks
read -r ack1_time _ < <(acks | head -n 1)
read -r redisc_time redisc_asked < <(sent_dhcp 1 | awk -v t="$ack1_time" '$1 > t' | head -n 1)
read -r _ ack2_ip < <(acks | sed -n 2p)
check "address given up $(python3 -c "print(round(${redisc_time:-0} - ${ack1_time:-0}, 2))") s after the ACK (90 s due)" \
  python3 -c "import sys; sys.exit(not 89.0 <= ${redisc_time:-0} - ${ack1_time:-0} <= 92.0)"
check "new DHCPDISCOVER from 0.0.0.0 (address dropped)" \
  [ -n "$(pcap_fields "eth.src == $MAC && dhcp.option.dhcp == 1 && ip.src == 0.0.0.0 && frame.time_epoch > $ack1_time" frame.number)" ]
check "it asks for the same address with option 50 (asked ${redisc_asked:-none})" [ "${redisc_asked:-}" = "$DEVICE_IP" ]
check "the same address granted again (${ack2_ip:-none})" [ "${ack2_ip:-}" = "$DEVICE_IP" ]
check "ping answered after the renewal" ping_case 16

# ---- 5. stop -----------------------------------------------------------------------------------
stop_device
check "capture complete and readable" capture_complete

# ---- 6. every frame the device sent ------------------------------------------------------------
SENT="eth.src == $MAC"
sent_count=$(pcap_fields "$SENT" frame.number | wc -l)
check "device frames captured ($sent_count)" [ "$sent_count" -ge 20 ]
check "every sent frame at least 64 bytes, as the board sends" [ -z "$(pcap_fields "$SENT && frame.len < 64" frame.number)" ]
for proto in arp icmp udp dhcp; do
  check "device sent $proto" [ -n "$(pcap_fields "$SENT && $proto" frame.number)" ]
done
bad=$(tshark -r "$PCAP" -n -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE \
  -Y "$SENT && (ip.checksum.status == \"Bad\" || udp.checksum.status == \"Bad\" || icmp.checksum.status == \"Bad\" || _ws.malformed || _ws.expert.severity >= \"Error\")" \
  2>"$LAB_DIR/tshark-check.err")
# tshark's only allowed word on stderr is its note about running as root; anything else (a
# filter it did not understand, say) would make the check meaningless.
check "tshark understood the checks" bash -c "! grep -v 'Running as user' '$LAB_DIR/tshark-check.err'"
check "no bad IPv4, UDP or ICMP checksum and nothing malformed in the device's frames" [ -z "$bad" ]
[ -z "$bad" ] || echo "$bad" | head -20
verified=$(tshark -r "$PCAP" -n -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE \
  -Y "$SENT && ip.checksum.status == \"Good\" && (udp.checksum.status == \"Good\" || icmp.checksum.status == \"Good\")" 2>/dev/null | wc -l)
check "checksums were verified, not skipped ($verified frames good)" [ "$verified" -ge 10 ]

# ---- 7. console: traces in velmora only --------------------------------------------------------
TRACE_MARKS=("Blok wyslany do sieci:" "Blok odebrany z sieci:" "Pakiet DHCP:" "Naglowek IP:" "Naglowek UDP:"
             "DHCPClientRenew ( DHCPInstance ) ; -> start negocjacji DHCP")
if [ "$IMAGE" = velmora ]; then
  for mark in "${TRACE_MARKS[@]}"; do check "velmora traces: $mark" console_has "$mark"; done
else
  for mark in "${TRACE_MARKS[@]}"; do check "quistel without trace: $mark" console_lacks "$mark"; done
  check "quistel console holds only greeting, reports and echo reports" console_quistel_lines "$CONSOLE"
fi

checks_summary "end to end"
