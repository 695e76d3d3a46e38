#!/usr/bin/env bash
# The emulated board programmed as a real one is: through its boot loader on UART0, here a
# pseudo-terminal (--console pty), by Debian's lpc21isp with the command of docs/lpc2378.md, in a
# lab with a DHCP server. Cases:
#   - an erased board: -detectonly names the LPC2378; quistel.hex at 38400 baud, started by the
#     tool's Go, leases and echoes;
#   - velmora's .bin at 9600 baud into an erased board, the same;
#   - a board whose image has invalid vectors stays in ISP, says so, and is programmed; its reset
#     button (SIGUSR1) then boots the flash as it now is, straight into the firmware.
# Usage: board_isp_e2e.sh EMULATOR IMAGE_DIR     (exit 77: not root, or lpc21isp or the images missing)
set -u
EMULATOR=$1
IMAGES=$2
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PEER=$ROOT/tests/e2e/labpeer.py
MAC=08:14:16:22:28:2d

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root (network namespace, TAP, dnsmasq)"; exit 77; }
command -v lpc21isp >/dev/null || { echo "skipped: no lpc21isp (scripts/install-deps.sh lab)"; exit 77; }
for f in quistel.hex quistel.bin velmora.bin; do
  [ -f "$IMAGES/$f" ] || { echo "skipped: no $IMAGES/$f (build the lpc2378 preset first)"; exit 77; }
done

# shellcheck source=../../scripts/lab.sh
source "$ROOT/scripts/lab.sh"
FAILURES=0
BOARD=""
READER=""
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
stop_board() {
  [ -n "$READER" ] && { kill "$READER" 2>/dev/null; wait "$READER" 2>/dev/null; }
  [ -n "$BOARD" ] && { kill -TERM "$BOARD" 2>/dev/null; wait "$BOARD" 2>/dev/null; }
  BOARD="" READER=""
}
trap 'stop_board; lab_down' EXIT
lab_up >/dev/null || { echo "FAIL: lab up"; exit 1; }
lab_dhcp_start || { echo "FAIL: dnsmasq"; exit 1; }
D=$LAB_DIR

# The board on the lab's TAP with the emulator's arguments; its terminal in $PTY.
start_board() {
  : >"$D/emulator.err"
  ip netns exec "$LAB_NS" "$EMULATOR" "$@" --tap "$LAB_TAP" --console pty </dev/null >/dev/null 2>>"$D/emulator.err" &
  BOARD=$!
  PTY=""
  for _ in $(seq 1 100); do
    PTY=$(grep -o 'console on /dev/pts/[0-9]*' "$D/emulator.err" | cut -d' ' -f3)
    [ -n "$PTY" ] && return 0
    sleep 0.05
  done
  echo "FAIL: no terminal: $(cat "$D/emulator.err")"
  exit 1
}
program() {  # lpc21isp arguments (the terminal in place of the port)
  local from status
  from=$(date +%s%N)
  timeout 300 lpc21isp "$@" >"$D/isp.log" 2>&1
  status=$?
  if [ "$status" -eq 0 ]; then
    echo "lpc21isp $(printf '%s ' "$@" | sed "s|$IMAGES/||"): $(( ($(date +%s%N) - from) / 1000000 )) ms"
    return 0
  fi
  fail "lpc21isp $* ended with $status: $(tail -n 3 "$D/isp.log" | tr '\r\n' '  ')"
  return 1
}
# The console read as a terminal program reads it, from once the tool has let go.
watch_console() {
  : >"$D/console.txt"
  stty -F "$PTY" raw -echo
  cat "$PTY" >>"$D/console.txt" &
  READER=$!
}
# The board bound: leased by the server, the address on its console, ping and echo answered.
leases_and_echoes() {  # label
  local ip
  rm -f "$D/dnsmasq.leases"
  lab_dhcp_stop && lab_dhcp_start || { fail "$1: dnsmasq restart"; return; }
  if ! ip=$(lab_wait_lease "$MAC" 30); then
    fail "$1: no lease within 30 s: $(cat "$D/emulator.err")"
    return
  fi
  for _ in $(seq 1 50); do grep -aqF "Adres IP=$ip" "$D/console.txt" && break; sleep 0.1; done
  grep -aqF "Adres IP=$ip" "$D/console.txt" && pass "$1: bound to $ip, reported on the console" ||
    fail "$1: leased $ip, not on the console: $(tr -d '\r' <"$D/console.txt" | tail -n 3)"
  out=$(lab_exec python3 "$PEER" reach "$ip" 2>&1)
  while IFS= read -r line; do
    case "$line" in ok:*) pass "$1: ${line#ok: }" ;; *) fail "$1: ${line#FAIL: }" ;; esac
  done <<<"$out"
}
holds() {  # flash file, raw image
  cmp -s -n "$(stat -c %s "$2")" "$1" "$2"
}

# An erased board: the part named, nothing written; then quistel.hex as docs/lpc2378.md has it.
start_board --flash "$D/quistel.flash"
grep -q "stays in ISP mode" "$D/emulator.err" && pass "an erased board stays in ISP" || fail "erased: $(cat "$D/emulator.err")"
program -detectonly -hex "$IMAGES/quistel.hex" "$PTY" 38400 12000 &&
  { grep -q "Read part ID: LPC2378," "$D/isp.log" && pass "-detectonly names the LPC2378" ||
    fail "part: $(grep 'part ID' "$D/isp.log")"; }
[ ! -e "$D/quistel.flash" ] || fail "-detectonly wrote the flash"
# The boot loader stays synchronised after the tool has gone; as at a real board without
# -control, the reset button starts the next session afresh.
kill -USR1 "$BOARD"
sleep 0.3
program -hex "$IMAGES/quistel.hex" "$PTY" 38400 12000
watch_console
holds "$D/quistel.flash" "$IMAGES/quistel.bin" && pass "quistel: the flash file holds quistel.bin" ||
  fail "quistel: the flash file does not hold the image"
grep -q "the boot loader starts the user code" "$D/emulator.err" || fail "quistel: not started by Go"
leases_and_echoes "quistel.hex at 38400"
stop_board

# velmora's .bin at 9600 baud into an erased board.
start_board --flash "$D/velmora.flash"
program -bin "$IMAGES/velmora.bin" "$PTY" 9600 12000
watch_console
holds "$D/velmora.flash" "$IMAGES/velmora.bin" && pass "velmora: the flash file holds velmora.bin" ||
  fail "velmora: the flash file does not hold the image"
leases_and_echoes "velmora.bin at 9600"
stop_board

# Invalid vectors (the checksum word off by one): the board stays in ISP and is programmed.
cp "$IMAGES/quistel.bin" "$D/broken.bin"
printf '\x00' | dd of="$D/broken.bin" bs=1 seek=$((0x14)) conv=notrunc 2>/dev/null
start_board "$D/broken.bin" --flash "$D/broken.flash"
grep -q "no valid user code in the flash (its eight vector words sum to" "$D/emulator.err" &&
  pass "invalid vectors: the board stays in ISP and says so" || fail "invalid vectors: $(cat "$D/emulator.err")"
program -verify -hex "$IMAGES/quistel.hex" "$PTY" 38400 12000 &&
  { grep -q "Download Finished and Verified correct" "$D/isp.log" && pass "invalid vectors: programmed and verified" ||
    fail "invalid vectors: not verified"; }
holds "$D/broken.flash" "$IMAGES/quistel.bin" || fail "invalid vectors: the flash file does not hold quistel.bin"
watch_console
leases_and_echoes "programmed over invalid vectors"
# The reset button: the boot loader finds valid user code now and starts it without ISP.
before=$(grep -ac "Hello" "$D/console.txt")
kill -USR1 "$BOARD"
for _ in $(seq 1 50); do [ "$(grep -ac "Hello" "$D/console.txt")" -gt "$before" ] && break; sleep 0.1; done
[ "$(grep -ac "Hello" "$D/console.txt")" -gt "$before" ] && [ "$(grep -c "stays in ISP" "$D/emulator.err")" -eq 1 ] &&
  pass "reset: the board greets again, straight from its flash" || fail "reset: $(tail -n 2 "$D/emulator.err")"
stop_board

[ "$FAILURES" -eq 0 ] && echo "board ISP e2e: all passed"
[ "$FAILURES" -eq 0 ]
