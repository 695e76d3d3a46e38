# Shared by the lab scripts of the end-to-end tests: the lab itself (scripts/lab.sh), named
# checks, bounded waits, one device program with its console and capture, peers whose "ok:" and
# "FAIL:" lines count as checks, and the console rules. On exit the device is stopped and the lab
# torn down; after a failure its folder (console, capture, server log) is kept and named.

LAB_CHECKS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/lab.sh
source "$LAB_CHECKS_HERE/../../scripts/lab.sh"

FAILURES=0
DEVICE_PID=""
LAB_CHECKS_BEGAN=$(date +%s)

# Exit 77 (skipped) without root, 1 when one of the tools is missing.
lab_checks_require() {  # tool...
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root (network namespace, TAP, DHCP server)"
    exit 77
  fi
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh lab)"; exit 1; }
  done
}

# The device under test and its lab: PROGRAM and IMAGE as the script was given them, the
# device's Ethernet address for this script and image (so that no two runs' leases meet) as
# MAC_DASH for --mac and MAC as the tools print it, and the lab up with the device's CONSOLE and
# PCAP in its folder. The DHCP server is left for the script to start.
lab_checks_begin() {  # program, image, address for velmora, address for quistel
  PROGRAM=$1
  IMAGE=$2
  case "$IMAGE" in
    velmora) MAC_DASH=$3 ;;
    quistel) MAC_DASH=$4 ;;
    *) echo "FAIL: unknown image $IMAGE"; exit 1 ;;
  esac
  MAC=$(echo "$MAC_DASH" | tr 'A-F-' 'a-f:')
  lab_up || { fail "lab up"; exit 1; }
  CONSOLE=$LAB_DIR/console.txt
  PCAP=$LAB_DIR/device.pcap
}

# The last line of a script: the count of failed checks and the time taken; its status.
checks_summary() {  # what was tested
  echo "${IMAGE:-device} $1: $FAILURES failed ($(( $(date +%s) - LAB_CHECKS_BEGAN )) s)"
  [ "$FAILURES" -eq 0 ]
}

pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
check() {  # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

lab_checks_cleanup() {
  if [ -n "$DEVICE_PID" ]; then
    kill "$DEVICE_PID" 2>/dev/null
    wait "$DEVICE_PID" 2>/dev/null
  fi
  if [ "$FAILURES" -ne 0 ] && [ -n "$LAB_DIR" ] && [ -d "$LAB_DIR" ]; then
    local keep
    keep=$(mktemp -d -t "e2e-$(basename "$0" .sh)-${IMAGE:-device}.XXXXXX")
    cp -r "$LAB_DIR"/. "$keep"/ 2>/dev/null
    echo "evidence kept in $keep"
  fi
  lab_down
}
trap lab_checks_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# How many times longer than its stated bound a wait may take: 1 for a device that keeps real
# time; more for a board whose emulator may fall behind it on a loaded host (its capture is
# stamped in the board's own time, so the timing checks stay exact, but its events come later).
E2E_PATIENCE=${E2E_PATIENCE:-1}
patient() { echo $(( $1 * E2E_PATIENCE )); }  # seconds

# Polls a command until it succeeds; bounded.
wait_until() {  # timeout seconds, command...
  local timeout; timeout=$(patient "$1"); shift
  local deadline=$(( $(date +%s) + timeout ))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

console_has() { grep -qaF -- "$1" "$CONSOLE"; }
console_lacks() { ! console_has "$1"; }
console_count() { grep -caF -- "$1" "$CONSOLE"; }
console_count_at_least() { [ "$(console_count "$2")" -ge "$1" ]; }  # count, text

# Display-filtered fields from the device's capture $PCAP (flushed whenever the device idles).
pcap_fields() {  # filter, fields...
  local filter=$1 f; shift
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  tshark -r "$PCAP" -n -Y "$filter" -T fields -E separator=' ' "${args[@]}" 2>/dev/null
}
# The DHCP messages of one type the device sent: time and the address it asked for.
sent_dhcp() { pcap_fields "eth.src == $MAC && dhcp.option.dhcp == $1" frame.time_epoch dhcp.option.requested_ip_address; }
# The acknowledgements for the device: time and the address granted.
acks() { pcap_fields "dhcp.hw.mac_addr == $MAC && dhcp.option.dhcp == 5" frame.time_epoch dhcp.ip.your; }
lines_at_least() { local n=$1; shift; [ "$("$@" | wc -l)" -ge "$n" ]; }  # count, command...
# tshark reads the whole capture: the device completed it when it ended.
capture_complete() {
  tshark -r "$PCAP" -n >/dev/null 2>"$LAB_DIR/tshark.err" && ! grep -qi 'cut short\|appears to be damaged' "$LAB_DIR/tshark.err"
}

# The program in the lab's namespace, its console (stdout and stderr) into $CONSOLE.
start_device() {  # program, arguments...
  ip netns exec "$LAB_NS" "$@" >"$CONSOLE" 2>&1 &
  DEVICE_PID=$!
}

# The lease dnsmasq granted the device, into DEVICE_IP, and the device's report of it; without
# a lease there is nothing left to test.
wait_bound() {  # timeout seconds
  DEVICE_IP=$(lab_wait_lease "$MAC" "$(patient "$1")")
  [ -n "$DEVICE_IP" ] || { fail "lease from dnsmasq"; exit 1; }
  check "bound at $DEVICE_IP" wait_until 10 console_has "Adres IP=$DEVICE_IP"
}

# SIGTERM, as Ctrl-C would: the program ends cleanly, with status 0.
stop_device() {
  local status
  kill -TERM "$DEVICE_PID" 2>/dev/null
  wait "$DEVICE_PID"
  status=$?
  DEVICE_PID=""
  check "SIGTERM ends the program with status 0 (got $status)" [ "$status" -eq 0 ]
}

# Runs a peer program in the namespace; its "ok:"/"FAIL:" lines are checks of this script.
run_peer() {  # label, command...
  local label=$1 out status line; shift
  out=$(lab_exec "$@" 2>&1)
  status=$?
  while IFS= read -r line; do
    case "$line" in
      ok:*) pass "$label: ${line#ok: }" ;;
      FAIL:*) fail "$label: ${line#FAIL: }" ;;
      load:*|info:*|fault:*) echo "$line" ;;
      ?*) echo "$label: $line" ;;
    esac
  done <<<"$out"
  if [ "$status" -ne 0 ] && ! grep -q '^FAIL' <<<"$out"; then
    fail "$label: the peer ended with status $status"
  fi
  return 0
}

# 12 UDP echoes in a row from the device at DEVICE_IP: no frame buffer lost, nothing held back.
echo12() { run_peer "$1" python3 "$LAB_CHECKS_HERE/labpeer.py" echo12 "$DEVICE_IP"; }  # label

# Every console byte printable, every line ended by CR LF: nothing a peer sends can start a
# line of its own or reach the terminal as a control sequence.
console_plain() {  # console file
  python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
bad = [(i, b) for i, b in enumerate(data)
       if not (0x20 <= b <= 0x7E or (b == 0x0D and data[i + 1:i + 2] == b"\n") or (b == 0x0A and i > 0 and data[i - 1] == 0x0D))]
if bad:
    print("console bytes out of the rules:", ", ".join(f"0x{b:02X} at {i}" for i, b in bad[:6]))
    sys.exit(1)
EOF
}

# quistel prints no trace: the greeting, the address reports and the echo reports, nothing else.
console_quistel_lines() {  # console file
  python3 - "$1" <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read().decode("latin-1")
allowed = [r"", r"Hello: serwer UDP z konfiguracja poprzez DHCP", r"To co wiadomo, to jedynie moj adres MAC=[0-9A-F-]{17}",
           r"Oczekiwanie na przydzial adresow\.\.\.", r"Parametry przydzielone przez DHCP:", r"Adres IP=[0-9.]+",
           r"Maska podsieci=[0-9.]+", r"Adres bramy domyslnej=[0-9.]+", r"\*{24}",
           r"Przyszedl pakiet UDP od IP=[0-9.]+, port=\d+ odeslano te echo\."]
bad = [l for l in text.split("\r\n") if not any(re.fullmatch(p, l) for p in allowed)]
if bad:
    print("unexpected console lines:", bad[:5])
    sys.exit(1)
EOF
}

# velmora's console: every line one the firmware prints, its traces included, and text a peer
# chose (a server name, a host name option) where the traces print it. Lines holding a byte
# that is not printable are console_plain's to judge, not this one's.
console_velmora_lines() {  # console file
  python3 - "$1" <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read().decode("latin-1")
H, IP, MAC = "[0-9A-F]", r"\d{1,3}(\.\d{1,3}){3}", "[0-9A-F]{2}(-[0-9A-F]{2}){5}"
allowed = [
    r"", r"Hello: serwer UDP z konfiguracja poprzez DHCP", rf"To co wiadomo, to jedynie moj adres MAC={MAC}",
    r"Oczekiwanie na przydzial adresow\.\.\.", r"DHCPClientRenew \( DHCPInstance \) ; -> start negocjacji DHCP",
    r"Parametry przydzielone przez DHCP:", rf"Adres IP={IP}", rf"Maska podsieci={IP}", rf"Adres bramy domyslnej={IP}",
    r"\*{24}", rf"Przyszedl pakiet UDP od IP={IP}, port=\d+ odeslano te echo\.",
    r"Problem z tworzeniem gniazdka", r"Problem z nadaniem numeru gniazdku",
    r"Odebrano ramke eth:", r"Ramka ARP", r"Blok (odebrany z|wyslany do) sieci:", r"Dlugosc=\d{5}",
    rf"({H}{{2}} )*{H}{{2}} ?", rf"Ramka ETH, DEST={MAC} SRC={MAC}",
    rf"Odebrano ramke do MAC={MAC} od MAC={MAC}, jest to pakiet (ARP|IP|\?\?\?)",
    r"Pakiet (ARP|\?\?\?|IP(/ICMP|/TCP|/UDP|/\?\?\?)?)", r"Naglowek IP:",
    rf"VERS={H}{{2}} HLEN={H}{{2}} TOS={H}{{2}} TOTAL={H}{{4}}", rf"IDENT={H}{{4}} FLAGS={H}{{2}} FRAGOFFS={H}{{4}}",
    rf"TTL={H}{{2}} PROT={H}{{4}} HCRC={H}{{4}}", rf"(SRC|DST)={IP}", r"Naglowek UDP:",
    r"SRCPORT=\d{5} DSTPORT=\d{5}", rf"LGTH=\d{{5}} UDPSUM={H}{{4}}",
    r"Pakiet DHCP:", rf"opt={H}{{2}}( zapytanie/zadanie| odpowiedz od serwera DHCP|\?\?\?)?", rf"HTYPE={H}{{2}}",
    rf"HLEN={H}{{2}}", rf"XID={H}{{8}}", rf"(ci|yi|si|gi)adr={IP}", rf"chadr={MAC}", r"sname=[ -~]*",
    rf"magic cookie={H}{{8}}", r"koniec ciasteczek",
    rf"msg type={H}{{2}}( faza DHCP_DHCP(OFFER|DISCOVER|REQUEST|ACK ------> koniec negocjacji"
    r"|NACK -> nie przydzielono, restart negocjacji))?",
    rf"(serwer ID|maska podsieci|brama domyslna|zadany adres IP)={IP}", rf"czas dzierzawy={H}{{8}}",
    r"pole opcji=\?\?\? =\d{5}", r"identyfikator klienta=[ -~]*",
    r"Powyzszy pakiet DHCP wyslano zakapsulowany jako UDP",
]
printable = [l for l in text.split("\r\n") if all(" " <= c <= "~" for c in l)]
bad = [l for l in printable if not any(re.fullmatch(p, l) for p in allowed)]
if bad:
    print("console lines the firmware does not print:", [l[:60] for l in bad[:5]])
    sys.exit(1)
EOF
}
