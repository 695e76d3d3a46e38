#!/usr/bin/env bash
# The demo: velmora (the firmware with its console traces) as a Linux program on a TAP device in
# a private lab network with a real DHCP server. Installs what is missing, builds the host preset,
# starts the lab, shows the device's console live, waits for its lease, pings it, sends it a UDP
# datagram on port 20001 and prints the echo, then writes the capture and a short summary and
# tears the lab down. Run as root from anywhere:  scripts/demo.sh
# With --board the device is the velmora image as built for the LPC2378 (build/lpc2378/velmora.elf)
# on the emulated board (lpc2378-emu) instead of the host program.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

BOARD=0
case "${1:-}" in
  "") ;;
  --board) BOARD=1 ;;
  *) echo "usage: $0 [--board]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "demo: run as root (it installs packages and creates a network namespace and a TAP device)" >&2
  exit 1
fi

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# ---- what the demo needs --------------------------------------------------------------------
if [ "$BOARD" -eq 1 ]; then
  "$ROOT/scripts/install-deps.sh" host arm lab
  say "building the board emulator (preset host) and the images (preset lpc2378)"
  cmake --preset host >/dev/null
  cmake --build --preset host --target lpc2378-emu
  cmake --preset lpc2378 >/dev/null
  cmake --build --preset lpc2378 --target velmora
  # velmora dumps every frame in hexadecimal; at 9600 baud that holds the board for seconds a
  # frame, so the emulated UART sends at once here.
  PROGRAM=$ROOT/build/host/lpc2378-emu
  PROGRAM_ARGS=("$ROOT/build/lpc2378/velmora.elf" --fast-console)
  DEMO_PCAP=$ROOT/build/host/velmora-board-demo.pcap
else
  "$ROOT/scripts/install-deps.sh" host lab
  say "building the host programs (preset host)"
  cmake --preset host >/dev/null
  cmake --build --preset host --target velmora
  PROGRAM=$ROOT/build/host/velmora
  PROGRAM_ARGS=()
  DEMO_PCAP=$ROOT/build/host/velmora-demo.pcap
fi

# ---- the lab ---------------------------------------------------------------------------------
# shellcheck source=lab.sh
source "$ROOT/scripts/lab.sh"
DEVICE_PID=""
finish() {
  if [ -n "$DEVICE_PID" ]; then
    kill -INT "$DEVICE_PID" 2>/dev/null || true
    wait "$DEVICE_PID" 2>/dev/null || true
  fi
  lab_down
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "starting the lab"
lab_up
lab_dhcp_start
CONSOLE=$LAB_DIR/console.txt
MAC=08:14:16:22:28:2d

if [ "$BOARD" -eq 1 ]; then
  say "velmora's console on the emulated LPC2378 (live)"
else
  say "velmora's console (live)"
fi
# The console goes to the terminal as it comes and into a file that the demo watches.
ip netns exec "$LAB_NS" "$PROGRAM" "${PROGRAM_ARGS[@]}" --tap "$LAB_TAP" --pcap "$LAB_DIR/device.pcap" \
  > >(tee "$CONSOLE") 2>&1 &
DEVICE_PID=$!

if ! DEVICE_IP=$(lab_wait_lease "$MAC" 60); then
  echo "demo: the device got no lease within 60 s" >&2
  exit 1
fi
deadline=$(( $(date +%s) + 10 ))
until grep -qa "Adres IP=$DEVICE_IP" "$CONSOLE"; do
  [ "$(date +%s)" -lt "$deadline" ] || { echo "demo: no DHCP report on the console" >&2; exit 1; }
  sleep 0.1
done

say "ping $DEVICE_IP"
PING_OUT=$(lab_exec ping -n -c 3 -i 0.3 -W 2 "$DEVICE_IP" 2>&1) || true
echo "$PING_OUT"

say "UDP datagram to $DEVICE_IP port 20001"
ECHO_OUT=$(lab_exec python3 - "$DEVICE_IP" <<'EOF'
import socket, sys
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(3)
    s.sendto(b"Hello from the lab network", (sys.argv[1], 20001))
    try:
        data, sender = s.recvfrom(2048)
        print(f"echo from {sender[0]}:{sender[1]}: {data.decode('latin-1')!r}")
    except socket.timeout:
        print("no echo within 3 s")
        sys.exit(1)
EOF
) || true
echo "$ECHO_OUT"

# Ctrl-C for the device: it ends cleanly and completes its capture.
kill -INT "$DEVICE_PID"
wait "$DEVICE_PID" || true
DEVICE_PID=""
cp "$LAB_DIR/device.pcap" "$DEMO_PCAP"

say "summary"
count() { tshark -r "$DEMO_PCAP" -n -Y "$1" 2>/dev/null | wc -l; }
mask=$(grep -a 'Maska podsieci=' "$CONSOLE" | tail -n 1 | tr -d '\r' | cut -d= -f2)
gateway=$(grep -a 'Adres bramy domyslnej=' "$CONSOLE" | tail -n 1 | tr -d '\r' | cut -d= -f2)
rtt=$(grep -o 'rtt min/avg/max/mdev = [^ ]* ms' <<<"$PING_OUT" || echo "no reply")
received=$(grep -o '[0-9]* received' <<<"$PING_OUT" || echo "0 received")
echo "lease:    $DEVICE_IP mask $mask gateway $gateway (dnsmasq, lease $LAB_LEASE)"
echo "ping:     $received of 3, $rtt"
echo "udp echo: $ECHO_OUT"
echo "capture:  $DEMO_PCAP, $(count frame) frames: $(count arp) ARP, $(count dhcp) DHCP, $(count icmp) ICMP, $(count 'udp && !dhcp') other UDP"
echo "          frames sent by the device: $(count "eth.src == $MAC")"
