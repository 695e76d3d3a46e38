#!/usr/bin/env bash
# A production line of emulated boards: N erased LPC2378 boards (lpc2378-emu with a new flash
# file each, UART0 on a pseudo-terminal), each given its own Ethernet address by lpc2378-image,
# each programmed through its boot loader by lpc21isp -verify over its terminal, its flash file
# then checked against the image, and started by the tool's Go, all on one bridge with one DHCP
# server in a private lab namespace (scripts/lab.sh: lab 1, or LAB_INDEX; board K on TAP K).
# Reports per board the programming time and the read-back, and for the line:
#   - every board bound, each to the address the server leased to its Ethernet address, and no
#     address held twice;
#   - every board answering ping and UDP echo;
#   - the CPU each board's emulator takes while the line idles.
#
# Usage (as root):  scripts/line.sh [N] [--image NAME] [--baud RATE] [--keep DIR]
#   N        number of boards, 1 to 40 (default 8)
#   --image  quistel or velmora (default quistel), from build/lpc2378 (or LPC2378_IMAGE_DIR)
#   --baud   the programming speed (default 38400)
#   --keep   copy the consoles, the emulators' reports and the server's files into DIR
# The programs: build/host/lpc2378-emu and build/host/lpc2378-image, or EMULATOR and IMAGE_TOOL.
# Exit status 0 when every check passed, 1 otherwise, 77 when not root or a tool is missing.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEER=$ROOT/tests/e2e/labpeer.py
EMULATOR=${EMULATOR:-$ROOT/build/host/lpc2378-emu}
IMAGE_TOOL=${IMAGE_TOOL:-$ROOT/build/host/lpc2378-image}
IMAGES=${LPC2378_IMAGE_DIR:-$ROOT/build/lpc2378}

COUNT=8
IMAGE=quistel
BAUD=38400
KEEP=""
while [ $# -gt 0 ]; do
  case "$1" in
    --image) IMAGE=$2; shift 2 ;;
    --baud) BAUD=$2; shift 2 ;;
    --keep) KEEP=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) COUNT=$1; shift ;;
    *) echo "line: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if ! [ "$COUNT" -ge 1 ] 2>/dev/null || [ "$COUNT" -gt 40 ]; then
  echo "line: N must be 1 to 40" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: needs root (network namespace, TAP devices, dnsmasq)"
  exit 77
fi
for tool in lpc21isp ip /usr/sbin/dnsmasq python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps.sh lab)"; exit 77; }
done
for file in "$EMULATOR" "$IMAGE_TOOL"; do
  [ -x "$file" ] || { echo "skipped: no $file (build the host preset)"; exit 77; }
done
for file in "$IMAGES/$IMAGE.hex" "$IMAGES/$IMAGE.elf"; do
  [ -f "$file" ] || { echo "skipped: no $file (build the lpc2378 preset)"; exit 77; }
done

# shellcheck source=lab.sh
source "$ROOT/scripts/lab.sh"

FAILURES=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
now() { date +%s.%N; }
elapsed() { python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$1" "$2"; }

READERS=()
finish() {
  local pid
  for pid in "${READERS[@]}"; do kill "$pid" 2>/dev/null; done
  if [ -n "$KEEP" ] && [ -n "$LAB_DIR" ]; then
    mkdir -p "$KEEP" && cp -r "$LAB_DIR"/. "$KEEP"/ && echo "line: evidence in $KEEP"
  fi
  lab_down
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mac_of() { printf '02-5E-20-00-%02X-%02X' $(($1 >> 8)) $(($1 & 255)); }
lease_mac() { mac_of "$1" | tr 'A-F-' 'a-f:'; }

lab_up >/dev/null || { echo "FAIL: lab up"; exit 1; }
for i in $(seq 1 "$COUNT"); do
  lab_add_tap "$(lab_tap "$i")" || { echo "FAIL: TAP $i"; exit 1; }
done
lab_dhcp_start || { echo "FAIL: dnsmasq start"; exit 1; }
D=$LAB_DIR

# Each board's own image, in the form the line programs and as the raw flash it must end up as.
for i in $(seq 1 "$COUNT"); do
  for form in hex bin; do
    "$IMAGE_TOOL" "$IMAGES/$IMAGE.hex" "$D/board-$i.$form" --elf "$IMAGES/$IMAGE.elf" --mac "$(mac_of "$i")" \
      >/dev/null 2>"$D/image-$i.err" || { echo "FAIL: lpc2378-image for board $i: $(cat "$D/image-$i.err")"; exit 1; }
  done
done

# The boards, erased (no flash file yet), each waiting in its boot loader.
PIDS=()
for i in $(seq 1 "$COUNT"); do
  ip netns exec "$LAB_NS" "$EMULATOR" --flash "$D/board-$i.flash" --tap "$(lab_tap "$i")" --console pty \
    </dev/null >/dev/null 2>"$D/emulator-$i.err" &
  PIDS+=("$!")
done
PTYS=()
for i in $(seq 1 "$COUNT"); do
  pty=""
  for _ in $(seq 1 100); do
    pty=$(grep -o 'console on /dev/pts/[0-9]*' "$D/emulator-$i.err" 2>/dev/null | cut -d' ' -f3)
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [ -n "$pty" ] || { echo "FAIL: board $i gave no terminal: $(cat "$D/emulator-$i.err")"; exit 1; }
  grep -q "stays in ISP mode" "$D/emulator-$i.err" || fail "board $i: an erased board did not stay in ISP"
  PTYS+=("$pty")
done
echo "line: $COUNT erased boards in namespace $LAB_NS, programming $IMAGE.hex at $BAUD baud"

# All programmed at once, each by its own lpc21isp; it starts the board (Go) once verified.
STARTED=$(now)
for i in $(seq 1 "$COUNT"); do
  (
    from=$(now)
    timeout 300 lpc21isp -verify -hex "$D/board-$i.hex" "${PTYS[$((i - 1))]}" "$BAUD" 12000 >"$D/isp-$i.log" 2>&1
    echo "$? $(elapsed "$from" "$(now)")" >"$D/isp-$i.result"
  ) &
done
wait_programmed() {
  local i
  for i in $(seq 1 "$COUNT"); do
    while [ ! -s "$D/isp-$i.result" ]; do sleep 0.1; done
  done
}
wait_programmed
PROGRAMMED=$(now)
for i in $(seq 1 "$COUNT"); do
  # The console from here on; what the board sent before waits in its terminal.
  stty -F "${PTYS[$((i - 1))]}" raw -echo 2>/dev/null
  cat "${PTYS[$((i - 1))]}" >"$D/console-$i.txt" 2>/dev/null &
  READERS+=("$!")
  read -r status took <"$D/isp-$i.result"
  size=$(stat -c %s "$D/board-$i.bin")
  if [ "$status" -ne 0 ] || ! grep -q "Download Finished and Verified correct" "$D/isp-$i.log"; then
    fail "board $i: lpc21isp ended with $status: $(tail -n 2 "$D/isp-$i.log" | tr '\r\n' '  ')"
  elif ! cmp -s -n "$size" "$D/board-$i.flash" "$D/board-$i.bin"; then
    fail "board $i: programmed in $took s, verified by lpc21isp, but its flash file does not hold the image"
  else
    pass "board $i ($(mac_of "$i")): programmed in $took s, read back and verified, flash file holds the image"
  fi
done
echo "line: all $COUNT programmed in $(elapsed "$STARTED" "$PROGRAMMED") s"

# Bound: the server has leased an address to every board's Ethernet address.
leased_count() {
  local n=0 i
  for i in $(seq 1 "$COUNT"); do
    awk -v m="$(lease_mac "$i")" 'tolower($2) == m { found = 1 } END { exit !found }' "$D/dnsmasq.leases" 2>/dev/null &&
      n=$((n + 1))
  done
  echo "$n"
}
deadline=$(( $(date +%s) + 60 ))
while [ "$(leased_count)" -lt "$COUNT" ] && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.2; done
BOUND=$(now)
if [ "$(leased_count)" -eq "$COUNT" ]; then
  pass "every board bound $(elapsed "$PROGRAMMED" "$BOUND") s after the last was programmed ($(elapsed "$STARTED" "$BOUND") s after programming began)"
else
  fail "only $(leased_count) of $COUNT boards bound within 60 s"
fi

# Each board's own report of its address, against the server's lease for its Ethernet address.
: >"$D/addresses"
mismatched=0
for i in $(seq 1 "$COUNT"); do
  leased=$(awk -v m="$(lease_mac "$i")" 'tolower($2) == m { print $3 }' "$D/dnsmasq.leases" 2>/dev/null | tail -n 1)
  reported=""
  for _ in $(seq 1 50); do
    reported=$(grep -aoE 'Adres IP=[0-9.]+' "$D/console-$i.txt" 2>/dev/null | tail -n 1 | cut -d= -f2)
    [ -n "$reported" ] && break
    sleep 0.1
  done
  [ -n "$leased" ] && echo "$leased" >>"$D/addresses"
  [ -n "$reported" ] && [ "$reported" = "$leased" ] || mismatched=$((mismatched + 1))
done
[ "$mismatched" -eq 0 ] && pass "every board reports on its console the address leased to it" ||
  fail "$mismatched boards report no address or another than the one leased to them"
dup=$(sort "$D/addresses" | uniq -d | tr '\n' ' ')
[ -z "$dup" ] && pass "no address held twice" || fail "addresses held twice: $dup"

out=$(lab_exec python3 "$PEER" reach $(sort -t. -k4 -n "$D/addresses") 2>&1)
while IFS= read -r line; do
  case "$line" in
    ok:*) pass "${line#ok: }" ;;
    *) fail "${line#FAIL: }" ;;
  esac
done <<<"$out"

sleep 1
echo "line: $(python3 "$PEER" cpu 10 "${PIDS[@]}")"

running=0
for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
[ "$running" -eq "$COUNT" ] && pass "all $COUNT boards still running" || fail "only $running of $COUNT boards still running"
for i in $(seq 1 "$COUNT"); do
  unexpected=$(grep -v -e 'console on /dev/pts' -e 'stays in ISP mode' -e 'the boot loader starts the user code' \
    "$D/emulator-$i.err" || true)
  if [ -n "$unexpected" ]; then
    fail "board $i's emulator reported: $(head -n 3 <<<"$unexpected" | tr '\n' ' ')"
  fi
done

if [ "$FAILURES" -eq 0 ]; then echo "line: all checks passed"; else echo "line: $FAILURES checks failed"; fi
[ "$FAILURES" -eq 0 ]
