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

PROGRAM=$1
IMAGE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespace, TAP, dnsmasq)"
  exit 77
fi
for tool in ip /usr/sbin/dnsmasq tshark ping arping python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh lab)"; exit 1; }
done

# shellcheck source=../../scripts/lab.sh
source "$ROOT/scripts/lab.sh"

case "$IMAGE" in
  velmora) MAC_DASH=02-5E-10-00-00-01 ;;
  quistel) MAC_DASH=02-5E-10-00-00-02 ;;
  *) echo "FAIL: unknown image $IMAGE"; exit 1 ;;
esac
MAC=$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')
REPORT_PORT=40001
DEVICE_PID=""
FAILURES=0
KEEP_DIR=""

pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
check() {  # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

cleanup() {
  if [ -n "$DEVICE_PID" ]; then
    kill "$DEVICE_PID" 2>/dev/null
    wait "$DEVICE_PID" 2>/dev/null
  fi
  if [ "$FAILURES" -ne 0 ] && [ -n "$LAB_DIR" ]; then
    KEEP_DIR=$(mktemp -d -t "e2e-$IMAGE.XXXXXX")
    cp "$LAB_DIR"/* "$KEEP_DIR"/ 2>/dev/null
    echo "evidence kept in $KEEP_DIR"
  fi
  lab_down
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Polls a command until it succeeds; bounded.
wait_until() {  # timeout seconds, command...
  local timeout=$1; shift
  local deadline=$(( $(date +%s) + timeout ))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

console_has() { grep -qaF -- "$1" "$CONSOLE"; }
console_count() { grep -caF -- "$1" "$CONSOLE"; }

# Display-filtered fields from the device's capture (flushed whenever the device idles).
pcap_fields() {  # filter, fields...
  local filter=$1; shift
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  tshark -r "$PCAP" -n -Y "$filter" -T fields -E separator=' ' "${args[@]}" 2>/dev/null
}
discovers() { pcap_fields "eth.src == $MAC && dhcp.option.dhcp == 1" frame.time_epoch dhcp.option.requested_ip_address; }
acks() { pcap_fields "dhcp.hw.mac_addr == $MAC && dhcp.option.dhcp == 5" frame.time_epoch dhcp.ip.your; }
count_at_least() { [ "$("$2" | wc -l)" -ge "$1" ]; }

lab_up || { fail "lab up"; exit 1; }
CONSOLE=$LAB_DIR/console.txt
PCAP=$LAB_DIR/device.pcap

# ---- 1. no DHCP server yet ----------------------------------------------------------------------
ip netns exec "$LAB_NS" "$PROGRAM" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP" >"$CONSOLE" 2>&1 &
DEVICE_PID=$!

GREETING=$'\r\nHello: serwer UDP z konfiguracja poprzez DHCP\r\nTo co wiadomo, to jedynie moj adres MAC='"$MAC_DASH"$'\r\nOczekiwanie na przydzial adresow...\r\n'
greeted() { head -c ${#GREETING} "$CONSOLE" | cmp -s - <(printf '%s' "$GREETING"); }
check "greeting with the address given by --mac comes first" wait_until 10 greeted

check "DHCPDISCOVER repeated while no server answers" wait_until 20 count_at_least 3 discovers
mapfile -t times < <(discovers | awk '{ print $1 }')
check "retries 5 s apart in real time (got ${times[*]:0:3})" \
  python3 -c 'import sys; t=[float(x) for x in sys.argv[1:]]; g=[b-a for a,b in zip(t,t[1:])]; sys.exit(not all(4.5 <= x <= 5.8 for x in g))' \
  "${times[@]:0:3}"
check "no address reported while the server is away" bash -c "! grep -qa 'Parametry przydzielone' '$CONSOLE'"

# ---- 2. the server comes back: lease ----------------------------------------------------------
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
DEVICE_IP=$(lab_wait_lease "$MAC" 20)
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

udp_out=$(lab_exec python3 "$HERE/udp_peer.py" "$DEVICE_IP" "$REPORT_PORT" 2>&1)
udp_status=$?
echo "$udp_out"
FAILURES=$((FAILURES + $(grep -c '^FAIL' <<<"$udp_out")))
[ "$udp_status" -eq 0 ] || grep -q '^FAIL' <<<"$udp_out" || fail "udp peer ran"
check "console reports the datagram from port $REPORT_PORT" \
  console_has $'\r\nPrzyszedl pakiet UDP od IP='"$LAB_SERVER_IP"", port=$REPORT_PORT"$' odeslano te echo.\r\n'
check "nothing sent back to port 20001" [ -z "$(pcap_fields "eth.src == $MAC && udp.dstport == 20001" frame.number)" ]

# ---- 4. lease given up at three quarters and taken again --------------------------------------
check "second DHCP report after three quarters of the lease" \
  wait_until 130 bash -c "[ \$(grep -caF 'Adres IP=$DEVICE_IP' '$CONSOLE') -ge 2 ]"
check "second DHCPACK in the capture" wait_until 10 count_at_least 2 acks
read -r ack1_time _ < <(acks | head -n 1)
read -r redisc_time redisc_asked < <(discovers | awk -v t="$ack1_time" '$1 > t' | head -n 1)
read -r _ ack2_ip < <(acks | sed -n 2p)
check "address given up $(python3 -c "print(round(${redisc_time:-0} - ${ack1_time:-0}, 2))") s after the ACK (90 s due)" \
  python3 -c "import sys; sys.exit(not 89.0 <= ${redisc_time:-0} - ${ack1_time:-0} <= 92.0)"
check "new DHCPDISCOVER from 0.0.0.0 (address dropped)" \
  bash -c "[ -n \"\$(tshark -r '$PCAP' -n -Y 'eth.src == $MAC && dhcp.option.dhcp == 1 && ip.src == 0.0.0.0 && frame.time_epoch > $ack1_time' 2>/dev/null)\" ]"
check "it asks for the same address with option 50 (asked ${redisc_asked:-none})" [ "${redisc_asked:-}" = "$DEVICE_IP" ]
check "the same address granted again (${ack2_ip:-none})" [ "${ack2_ip:-}" = "$DEVICE_IP" ]
check "ping answered after the renewal" ping_case 16

# ---- 5. stop -----------------------------------------------------------------------------------
kill -TERM "$DEVICE_PID"
wait "$DEVICE_PID"
rc=$?
DEVICE_PID=""
check "SIGTERM ends the program with status 0 (got $rc)" [ "$rc" -eq 0 ]
check "capture complete and readable" bash -c "tshark -r '$PCAP' -n >/dev/null 2>'$LAB_DIR/tshark.err' && ! grep -qi 'cut short\|appears to be damaged' '$LAB_DIR/tshark.err'"

# ---- 6. every frame the device sent ------------------------------------------------------------
SENT="eth.src == $MAC"
sent_count=$(pcap_fields "$SENT" frame.number | wc -l)
check "device frames captured ($sent_count)" [ "$sent_count" -ge 20 ]
check "every sent frame at least 60 bytes" [ -z "$(pcap_fields "$SENT && frame.len < 60" frame.number)" ]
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
  for mark in "${TRACE_MARKS[@]}"; do check "quistel without trace: $mark" bash -c "! grep -qaF -- '$mark' '$CONSOLE'"; done
  check "quistel console holds only greeting, reports and echo reports" python3 - "$CONSOLE" <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read().decode("latin-1")
allowed = [r"", r"Hello: serwer UDP z konfiguracja poprzez DHCP", r"To co wiadomo, to jedynie moj adres MAC=[0-9A-F-]{17}",
           r"Oczekiwanie na przydzial adresow\.\.\.", r"Parametry przydzielone przez DHCP:", r"Adres IP=[0-9.]+",
           r"Maska podsieci=[0-9.]+", r"Adres bramy domyslnej=[0-9.]+", r"\*{24}",
           r"Przyszedl pakiet UDP od IP=[0-9.]+, port=\d+ odeslano te echo\."]
lines = text.split("\r\n")
bad = [l for l in lines if not any(re.fullmatch(p, l) for p in allowed)]
if bad or "\n" in text.replace("\r\n", ""):
    print("unexpected console lines:", bad[:5])
    sys.exit(1)
EOF
fi

echo "$IMAGE end to end: $FAILURES failed"
[ "$FAILURES" -eq 0 ]
