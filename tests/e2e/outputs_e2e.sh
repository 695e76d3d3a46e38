#!/usr/bin/env bash
# A device program's outputs in a private lab, when they go wrong:
#   1. its console reader stops reading while the device prints much (velmora traces a flood of
#      large pings, quistel reports a flood of UDP echoes): the device goes on answering, keeps
#      1 MiB for the reader and says once that the rest is lost; the reader, woken again, gets
#      what was kept and what follows; SIGHUP ends the run like SIGTERM, with status 0 and the
#      capture complete;
#   2. standard output closed at start and a capture that cannot be written: the console goes
#      to /dev/null (not into the TAP), the capture's error is said once, the device runs on,
#      and SIGTERM ends it with status 1.
# Usage: outputs_e2e.sh velmora|quistel PROGRAM [ARGUMENTS...]   (the emulator: lpc2378-emu
# IMAGE.elf [OPTIONS]). Exit 77 (skipped) when not root or without the image.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
NAME=$1
shift
DEVICE=("$@")
for word in "${DEVICE[@]}"; do
  case "$word" in
    *.elf) [ -f "$word" ] || { echo "skipped: no $word (build the lpc2378 preset first)"; exit 77; } ;;
  esac
done
case "$(basename "$1")" in lpc2378-emu) export E2E_PATIENCE=3 ;; esac

# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq tshark ping python3
lab_checks_begin "${DEVICE[0]}" "$NAME" 02-5E-10-00-00-31 02-5E-10-00-00-32
ERRORS=$LAB_DIR/stderr.txt
READER_PID=""
outputs_cleanup() {
  if [ -n "$READER_PID" ]; then
    kill -CONT "$READER_PID" 2>/dev/null
    kill "$READER_PID" 2>/dev/null
  fi
  lab_checks_cleanup
}
trap outputs_cleanup EXIT

# Ends the device with a signal; a device that is still there after 10 s is killed and fails.
stop_with() {  # signal, status expected
  local i status
  kill "-$1" "$DEVICE_PID" 2>/dev/null
  for i in $(seq 1 100); do
    kill -0 "$DEVICE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$DEVICE_PID" 2>/dev/null; then
    kill -KILL "$DEVICE_PID"
    wait "$DEVICE_PID" 2>/dev/null
    DEVICE_PID=""
    fail "SIG$1 ends the program (it did not within 10 s)"
    return
  fi
  wait "$DEVICE_PID"
  status=$?
  DEVICE_PID=""
  check "SIG$1 ends the program with status $2 (got $status)" [ "$status" -eq "$2" ]
}
said_once() { [ "$(grep -cF -- "$1" "$ERRORS")" -eq 1 ]; }
# Lines on standard error, besides the emulator's note that it fell behind real time.
said_besides() { grep -v '^lpc2378-emu: cannot keep up with real time' "$ERRORS" | grep -c .; }
answered() {  # count of pings that must come back, ping options...
  local want=$1 got; shift
  got=$(lab_exec ping -n -q "$@" "$DEVICE_IP" 2>&1 | sed -n 's/.* \([0-9]*\) received.*/\1/p')
  echo "info: ${got:-0} answered"
  [ "${got:-0}" -ge "$want" ]
}
# UDP datagrams to the echo port, about 2000 a second from SOURCE_PORT (0: any); at least WANT
# echoes must come back.
echoed() {  # want, count, source port
  local got
  got=$(lab_exec python3 - "$DEVICE_IP" "$2" "$3" <<'EOF'
import socket, sys, time
device, count, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("0.0.0.0", port))
sock.setblocking(False)
got = 0
def take():
    global got
    try:
        while True:
            sock.recv(2048)
            got += 1
    except BlockingIOError:
        pass
for i in range(count):
    sock.sendto(b"flood %06d" % i, (device, 20001))
    if i % 4 == 3:
        time.sleep(0.002)
        take()
deadline = time.time() + 3
while got < count and time.time() < deadline:
    time.sleep(0.01)
    take()
print(got)
EOF
)
  echo "info: ${got:-0} of $2 echoed"
  [ "${got:-0}" -ge "$1" ]
}

# ---- 1. a console reader that stops -------------------------------------------------------------
mkfifo "$LAB_DIR/console.fifo"
cat "$LAB_DIR/console.fifo" >"$CONSOLE" &
READER_PID=$!
ip netns exec "$LAB_NS" "${DEVICE[@]}" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap "$PCAP" \
  >"$LAB_DIR/console.fifo" 2>"$ERRORS" &
DEVICE_PID=$!
check "greeting" wait_until 10 console_has "Oczekiwanie na przydzial adresow..."
lab_dhcp_start || { fail "dnsmasq start"; exit 1; }
wait_bound 30

kill -STOP "$READER_PID"
# Well beyond the pipe and the 1 MiB kept for the reader: velmora traces each request of 1400
# bytes in some 4.5 KB, quistel reports each echo in some 70 bytes.
if [ "$NAME" = velmora ]; then
  check "pings answered while the console's reader stands still" answered 380 -c 400 -i 0.02 -W 2 -s 1400
else
  check "echoes answered while the console's reader stands still" echoed 21600 24000 0
fi
check "the loss said once" wait_until 5 said_once "the console's reader has fallen 1024 KiB behind"
check "pings answered after it" answered 5 -c 5 -i 0.2 -W 2
console_size=$(stat -c %s "$CONSOLE")
kill -CONT "$READER_PID"
grown() { [ "$(stat -c %s "$CONSOLE")" -ge $((console_size + 1048576)) ]; }
check "the reader woken gets what was kept for it" wait_until 10 grown
check "an echo answered with the reader back" echoed 1 1 40123
check "and its report arrives" wait_until 10 console_has "port=40123 odeslano te echo."

stop_with HUP 0
check "capture complete and readable" capture_complete
check "the count of bytes lost said once at the end" said_once " bytes of console output lost"
check "standard error holds only these two lines" [ "$(said_besides)" -eq 2 ]
[ "$FAILURES" -eq 0 ] || cat "$ERRORS"
wait "$READER_PID" 2>/dev/null
READER_PID=""

# ---- 2. standard output closed, a capture that cannot be written --------------------------------
ip netns exec "$LAB_NS" "${DEVICE[@]}" --tap "$LAB_TAP" --mac "$MAC_DASH" --pcap /dev/full >&- 2>"$ERRORS" &
DEVICE_PID=$!
capture_error="cannot write capture file '/dev/full': No space left on device"
check "the capture's error said once, as the first frame goes out" wait_until 15 said_once "$capture_error"
check "standard output is /dev/null, not the TAP" [ "$(readlink "/proc/$DEVICE_PID/fd/1")" = /dev/null ]
sleep 1
check "the device runs on" kill -0 "$DEVICE_PID"
stop_with TERM 1
check "standard error holds that line only" [ "$(said_besides)" -eq 1 ]
[ "$FAILURES" -eq 0 ] || cat "$ERRORS"

checks_summary "outputs"
