#!/usr/bin/env bash
# A fleet of host devices switched on at once: N programs, each on a TAP of its own with its own
# Ethernet address, on one bridge with one DHCP server (dnsmasq), in a private lab namespace
# (scripts/lab.sh: lab 1, or lab LAB_INDEX when set; the devices on its TAPs 1 to N).
# Reports, and checks:
#   - the time until every device is bound, and that each holds the address the server leased
#     to its Ethernet address, with no address given twice;
#   - every device answering ping and UDP echo;
#   - transaction ids: none used by two devices within the same second;
#   - CPU use while idle, in total and per device, and wake-ups per second;
#   - the renegotiation wave at three quarters of the lease: its spread and the time until every
#     device is bound again, then ping and echo once more and 12 echoes in a row.
#
# Usage (as root):  scripts/fleet.sh [N] [--program PATH] [--idle SECONDS] [--no-wave] [--keep DIR]
#   N          number of devices, 1 to 240 (default 200)
#   --program  the host program to run (default build/host/quistel)
#   --idle     how long the idle CPU use is measured (default 20 s)
#   --no-wave  stop after the idle measurement
#   --keep     copy the consoles, the DHCP capture and the server's log and leases into DIR
# Exit status 0 when every check passed, 1 otherwise, 77 when not run as root.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEER=$ROOT/tests/e2e/labpeer.py

COUNT=200
PROGRAM=$ROOT/build/host/quistel
IDLE_SECONDS=20
WAVE=1
KEEP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) PROGRAM=$2; shift 2 ;;
    --program=*) PROGRAM=${1#*=}; shift ;;
    --idle) IDLE_SECONDS=$2; shift 2 ;;
    --no-wave) WAVE=0; shift ;;
    --keep) KEEP=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) COUNT=$1; shift ;;
    *) echo "fleet: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if ! [ "$COUNT" -ge 1 ] 2>/dev/null || [ "$COUNT" -gt 240 ]; then
  echo "fleet: N must be 1 to 240 (one /24 for the whole fleet)" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespace, TAP devices, dnsmasq)"
  exit 77
fi
[ -x "$PROGRAM" ] || { echo "fleet: no program $PROGRAM (build it: cmake --build --preset host)" >&2; exit 2; }
for tool in ip /usr/sbin/dnsmasq dumpcap tshark python3; do
  command -v "$tool" >/dev/null || { echo "fleet: $tool is not installed (scripts/install-deps.sh lab)" >&2; exit 1; }
done

# shellcheck source=lab.sh
source "$ROOT/scripts/lab.sh"
# One /24 holds the whole fleet; the server keeps .1, the range starts well above it.
LAB_RANGE_FIRST=${LAB_SUBNET_PREFIX}.10
LAB_RANGE_LAST=${LAB_SUBNET_PREFIX}.250

FAILURES=0
# Devices switched on together hold neighbouring xids; a client that took a reply for another
# board's chaddr is what turns that into a shared xid and an address held twice.
CHADDR="[safe form: chaddr check]"
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

finish() {
  if [ -n "$KEEP" ] && [ -n "$LAB_DIR" ]; then
    mkdir -p "$KEEP" && cp -r "$LAB_DIR"/. "$KEEP"/ && echo "fleet: evidence in $KEEP"
  fi
  lab_down
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Ethernet addresses as a maker would number its boards: one block, counted up in the last bytes.
mac_of() { printf '02-5E-10-00-%02X-%02X' $(($1 >> 8)) $(($1 & 255)); }
console_of() { echo "$LAB_DIR/console-$1.txt"; }

lab_up >/dev/null || { echo "FAIL: lab up"; exit 1; }
{
  for i in $(seq 1 "$COUNT"); do
    echo "tuntap add dev $(lab_tap "$i") mode tap"
    echo "link set $(lab_tap "$i") master $LAB_BRIDGE up"
  done
} | lab_exec ip -batch - || { echo "FAIL: $COUNT TAP devices"; exit 1; }

# Every DHCP message on the bridge, for the transaction ids and the wave.
CAPTURE=$LAB_DIR/dhcp.pcap
ip netns exec "$LAB_NS" dumpcap -q -i "$LAB_BRIDGE" -f "udp port 67 or udp port 68" -w "$CAPTURE" \
  >"$LAB_DIR/dumpcap.out" 2>&1 &
for _ in $(seq 1 100); do [ -s "$CAPTURE" ] && break; sleep 0.05; done
lab_dhcp_start || { echo "FAIL: dnsmasq start"; exit 1; }

echo "fleet: $COUNT devices running $(basename "$PROGRAM") in namespace $LAB_NS"
# All started from one shell inside the namespace, as close together as the machine allows.
STARTED=$(now)
ip netns exec "$LAB_NS" bash -c '
  program=$1 dir=$2 count=$3 taps=$4
  for i in $(seq 1 "$count"); do
    "$program" --tap "$taps$i" --mac "$(printf "02-5E-10-00-%02X-%02X" $((i >> 8)) $((i & 255)))" \
      >"$dir/console-$i.txt" 2>&1 </dev/null &
    echo "$!" >>"$dir/pids"
  done' fleet "$PROGRAM" "$LAB_DIR" "$COUNT" "$LAB_TAP_PREFIX"
mapfile -t PIDS <"$LAB_DIR/pids"

# Bound: the console has printed its address report. Polls the consoles; bounded.
bound_count() {  # reports wanted per device
  local n=0 i
  for i in $(seq 1 "$COUNT"); do
    [ "$(grep -caF 'Adres IP=' "$(console_of "$i")" 2>/dev/null)" -ge "$1" ] && n=$((n + 1))
  done
  echo "$n"
}
wait_bound() {  # reports wanted, timeout seconds; prints the time it took
  local want=$1 deadline=$(( $(date +%s) + $2 )) from
  from=$(now)
  while [ "$(bound_count "$want")" -lt "$COUNT" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
  elapsed "$from" "$(now)"
}
if took=$(wait_bound 1 120); then
  BOUND_AT=$(now)
  pass "all $COUNT devices bound $(elapsed "$STARTED" "$BOUND_AT") s after power-on"
else
  fail "only $(bound_count 1) of $COUNT devices bound within 120 s"
  BOUND_AT=$(now)
fi
sleep 0.5

# Each device's last reported address against the server's lease for its Ethernet address.
check_addresses() {  # label
  local i mac ip leased dup mismatched=0 missing=0
  : >"$LAB_DIR/addresses"
  for i in $(seq 1 "$COUNT"); do
    mac=$(mac_of "$i" | tr 'A-F-' 'a-f:')
    ip=$(grep -aoE 'Adres IP=[0-9.]+' "$(console_of "$i")" | tail -n 1 | cut -d= -f2)
    leased=$(awk -v m="$mac" 'tolower($2) == m { print $3 }' "$LAB_DIR/dnsmasq.leases" 2>/dev/null | tail -n 1)
    if [ -z "$ip" ]; then
      missing=$((missing + 1))
      continue
    fi
    [ "$ip" = "$leased" ] || mismatched=$((mismatched + 1))
    echo "$ip" >>"$LAB_DIR/addresses"
  done
  dup=$(sort "$LAB_DIR/addresses" | uniq -d | tr '\n' ' ')
  [ "$missing" -eq 0 ] || fail "$1: $missing devices report no address"
  if [ -z "$dup" ]; then pass "$1: no address given twice"; else fail "$1: addresses held twice: $dup $CHADDR"; fi
  if [ "$mismatched" -eq 0 ]; then
    pass "$1: every device holds the address leased to its Ethernet address"
  else
    fail "$1: $mismatched devices hold an address the server leased to someone else $CHADDR"
  fi
}
check_reach() {  # label
  local out
  out=$(lab_exec python3 "$PEER" reach $(sort -t. -k4 -n "$LAB_DIR/addresses") 2>&1)
  while IFS= read -r line; do
    case "$line" in
      ok:*) pass "$1: ${line#ok: }" ;;
      *) fail "$1: ${line#FAIL: }" ;;
    esac
  done <<<"$out"
}
check_addresses "first lease"
check_reach "first lease"

# Client messages: time, xid, sender. A shared xid is one that two devices used in one second.
xid_report() {
  tshark -r "$CAPTURE" -n -Y "dhcp.option.dhcp == 1 || dhcp.option.dhcp == 3" \
    -T fields -E separator=' ' -e frame.time_epoch -e dhcp.id -e eth.src 2>/dev/null |
  python3 -c '
import collections, sys
seen = collections.defaultdict(set)
messages = 0
for line in sys.stdin:
    t, xid, mac = line.split()
    seen[(int(float(t)), xid)].add(mac)
    messages += 1
shared = {k: v for k, v in seen.items() if len(v) > 1}
print(f"{messages} client messages, {len(shared)} xids used by more than one device within a second"
      + ("".join(f"; {k[1]} by {len(v)}" for k, v in list(shared.items())[:5])))
sys.exit(1 if shared else 0)'
}
if out=$(xid_report); then pass "transaction ids: $out"; else fail "transaction ids: $out $CHADDR"; fi

# On the wire: from each device's first DISCOVER the bridge saw to its ACK. A DISCOVER sent
# while the kernel is still bringing the TAP's bridge port up is lost and repeated after 5 s;
# such a device shows its first DISCOVER only about 5 s after power-on.
negotiation=$(tshark -r "$CAPTURE" -n -Y "dhcp.option.dhcp == 1 || dhcp.option.dhcp == 5" -T fields \
    -E separator=' ' -e frame.time_epoch -e dhcp.hw.mac_addr -e dhcp.option.dhcp 2>/dev/null |
  python3 -c '
import sys
started = float(sys.argv[1])
first, ack = {}, {}
for line in sys.stdin:
    t, mac, kind = line.split()
    if kind == "1":
        first.setdefault(mac, float(t))
    elif mac in first:
        ack.setdefault(mac, float(t))
took = sorted(ack[m] - first[m] for m in ack)
late = sum(1 for t in first.values() if t - started > 4)
print(f"first DISCOVER seen to ACK: {took[len(took) // 2] * 1000:.1f} ms median, {took[-1] * 1000:.1f} ms at most; "
      f"{late} devices first seen only with their 5-s retry" if took else "no DISCOVER and ACK seen")' "$STARTED")
echo "negotiation: $negotiation"

# Idle: nothing on the wire but what the devices and the server do on their own.
sleep 2
echo "idle: $(python3 "$PEER" cpu "$IDLE_SECONDS" "${PIDS[@]}")"

if [ "$WAVE" -eq 1 ]; then
  # Three quarters of the two-minute lease after each device's acknowledgement.
  if took=$(wait_bound 2 150); then
    pass "renegotiation wave: every device bound again (wave ended $(elapsed "$BOUND_AT" "$(now)") s after the fleet was bound)"
  else
    fail "renegotiation wave: only $(bound_count 2) of $COUNT devices bound again"
  fi
  sleep 0.5
  # The wave from the capture: the first DISCOVER of each device after its first ACK.
  wave=$(tshark -r "$CAPTURE" -n -Y "dhcp" -T fields -E separator=' ' -e frame.time_epoch -e dhcp.hw.mac_addr \
         -e dhcp.option.dhcp 2>/dev/null |
    python3 -c '
import sys
first_ack, redisc, reack = {}, {}, {}
for line in sys.stdin:
    parts = line.split()
    if len(parts) < 3:
        continue
    t, mac, kind = float(parts[0]), parts[1], int(parts[2])
    if kind == 5 and mac not in first_ack:
        first_ack[mac] = t
    elif kind == 1 and mac in first_ack and mac not in redisc:
        redisc[mac] = t
    elif kind == 5 and mac in redisc and mac not in reack:
        reack[mac] = t
if not redisc:
    print("no renegotiation seen"); sys.exit(1)
after = sorted(redisc[m] - first_ack[m] for m in redisc)
took = sorted(reack[m] - redisc[m] for m in reack)
print(f"{len(redisc)} devices gave up their address {after[0]:.2f} to {after[-1]:.2f} s after their ACK, "
      f"spread over {max(redisc.values()) - min(redisc.values()):.2f} s; bound again after "
      f"{took[len(took) // 2]:.3f} s (median), {took[-1]:.3f} s at most")')
  echo "wave: $wave"
  check_addresses "after the wave"
  check_reach "after the wave"
fi

out=$(lab_exec python3 "$PEER" echo12 "$(head -n 1 "$LAB_DIR/addresses")")
case "$out" in ok:*) pass "device 1: ${out#ok: }" ;; *) fail "device 1: ${out#FAIL: }" ;; esac

running=0
for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
if [ "$running" -eq "$COUNT" ]; then pass "all $COUNT programs still running"; else fail "only $running of $COUNT programs still running"; fi

echo "fleet of $COUNT: $FAILURES failed ($(elapsed "$STARTED" "$(now)") s in all)"
[ "$FAILURES" -eq 0 ]
