#!/usr/bin/env bash
# The emulator's own speed, the block core beside the exact core (--exact), in one run, each board
# pinned to one CPU: emulated instructions a second of busy wall time offline (the idle pass from
# reset), and in the lab network (as root) the CPU a leased idle board takes and, under a flood of
# pings of 56 bytes (ping -f), the CPU it takes and its speed over that run (from --stats: the
# instructions over the time spent emulating, boot and lease included). Also printed: cycles an
# instruction over each run, how many pings came back, and a peer's round trip through the
# board: the median of 40 pings of 24 bytes (a longer one comes back truncated, without its
# time), 50 ms apart, before the flood.
# Usage (as root for the lab part): bench/emurates.sh IMAGE.elf [EMULATOR OPTIONS...]
#   IDLE=20 (virtual seconds offline), PHASE=10 (seconds of each lab phase), CPU=2 (the CPU to pin to),
#   OFFLINE_ONLY=1 to leave out the lab, EMULATOR=another build, CORES="block" for one without
#   --exact.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IMAGE=$1
shift
IDLE=${IDLE:-20}
PHASE=${PHASE:-10}  # not SECONDS: bash counts its own seconds in that one
PIN=${CPU:-2}
EMULATOR=${EMULATOR:-$ROOT/build/host/lpc2378-emu}
[ -x "$EMULATOR" ] || { echo "emurates: build the host preset first ($EMULATOR)" >&2; exit 1; }
[ -f "$IMAGE" ] || { echo "emurates: no image $IMAGE" >&2; exit 1; }

speed() { sed -n 's/.*emulation speed *\([0-9.]*\) million.*/\1/p' "$1"; }
cpi() { sed -n 's/^  cycles .*(\([0-9.]*\) an instruction).*/\1/p' "$1"; }
# CPU seconds (user and system) the process has used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}
percent() {  # before after seconds
  awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.1f", 100 * (b - a) / s }'
}

OUT=$(mktemp -d)
BOARD_PID=""
LAB_STARTED=0
finish() {
  if [ -n "$BOARD_PID" ]; then
    kill "$BOARD_PID" 2>/dev/null || true
    wait "$BOARD_PID" 2>/dev/null || true
  fi
  if [ "$LAB_STARTED" = 1 ]; then
    lab_down
  fi
  rm -rf "$OUT"
}
trap finish EXIT

declare -A OFFLINE OFFLINE_CPI IDLE_CPU FLOOD_CPU FLOOD_SPEED FLOOD_CPI PINGS RTT
read -r -a CORES <<<"${CORES:-block exact}"
core_option() { [ "$1" = exact ] && echo --exact || true; }

for core in "${CORES[@]}"; do
  taskset -c "$PIN" "$EMULATOR" "$IMAGE" --offline --stats --stop-after "$IDLE" $(core_option "$core") "$@" \
    >/dev/null 2>"$OUT/offline-$core.txt"
  OFFLINE[$core]=$(speed "$OUT/offline-$core.txt")
  OFFLINE_CPI[$core]=$(cpi "$OUT/offline-$core.txt")
done

if [ "${OFFLINE_ONLY:-0}" != 1 ] && [ "$(id -u)" = 0 ]; then
  # shellcheck source=../scripts/lab.sh
  source "$ROOT/scripts/lab.sh"
  lab_up
  LAB_STARTED=1
  lab_dhcp_start
  n=0
  for core in "${CORES[@]}"; do
    n=$((n + 1))
    mac=02-5E-10-00-01-0$n
    ip netns exec "$LAB_NS" taskset -c "$PIN" "$EMULATOR" "$IMAGE" --tap "$LAB_TAP" --mac "$mac" --stats \
      $(core_option "$core") "$@" >/dev/null 2>"$OUT/lab-$core.txt" &
    BOARD_PID=$!
    ip=$(lab_wait_lease "$(echo "$mac" | tr 'A-F-' 'a-f:')" 60) || { echo "emurates: no lease" >&2; exit 1; }
    sleep 2
    before=$(cpu_seconds "$BOARD_PID")
    sleep "$PHASE"
    after=$(cpu_seconds "$BOARD_PID")
    IDLE_CPU[$core]=$(percent "$before" "$after" "$PHASE")
    RTT[$core]=$(lab_exec ping -c 40 -i 0.05 -n -s 24 "$ip" 2>/dev/null |
      sed -n 's/.* time=\([0-9.]*\) ms/\1/p' | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }')
    before=$(cpu_seconds "$BOARD_PID")
    PINGS[$core]=$(lab_exec ping -f -q -n -s 56 -w "$PHASE" "$ip" 2>&1 | sed -n 's/.* \([0-9]*\) received.*/\1/p' || true)
    after=$(cpu_seconds "$BOARD_PID")
    FLOOD_CPU[$core]=$(percent "$before" "$after" "$PHASE")
    kill -INT "$BOARD_PID"
    wait "$BOARD_PID" || true
    BOARD_PID=""
    FLOOD_SPEED[$core]=$(speed "$OUT/lab-$core.txt")
    FLOOD_CPI[$core]=$(cpi "$OUT/lab-$core.txt")
  done
fi

printf '%-6s %14s %10s %12s %12s %16s %10s %8s %10s\n' core "offline M/s" "cycles/i" "idle CPU %" "flood CPU %" \
  "lab run M/s" "cycles/i" pings "RTT ms"
for core in "${CORES[@]}"; do
  printf '%-6s %14s %10s %12s %12s %16s %10s %8s %10s\n' "$core" "${OFFLINE[$core]}" "${OFFLINE_CPI[$core]}" \
    "${IDLE_CPU[$core]:--}" "${FLOOD_CPU[$core]:--}" "${FLOOD_SPEED[$core]:--}" "${FLOOD_CPI[$core]:--}" \
    "${PINGS[$core]:--}" "${RTT[$core]:--}"
done
