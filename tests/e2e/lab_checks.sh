# Shared by the lab scripts of the reliability tests (sourced after scripts/lab.sh): named
# checks, bounded waits, one device program with its console and capture, peers whose "ok:" and
# "FAIL:" lines count as checks, and the console rules. On exit the device is stopped and the lab
# torn down; after a failure its folder (console, capture, server log) is kept and named.

FAILURES=0
DEVICE_PID=""
DEVICE_STATUS=""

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
    keep=$(mktemp -d -t "e2e-evidence.XXXXXX")
    cp -r "$LAB_DIR"/. "$keep"/ 2>/dev/null
    echo "evidence kept in $keep"
  fi
  lab_down
}
trap lab_checks_cleanup EXIT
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

# The program in the lab's namespace, its console (stdout and stderr) into $CONSOLE.
start_device() {  # program, arguments...
  ip netns exec "$LAB_NS" "$@" >"$CONSOLE" 2>&1 &
  DEVICE_PID=$!
}

# SIGTERM, as Ctrl-C would; the status lands in DEVICE_STATUS.
stop_device() {
  kill -TERM "$DEVICE_PID" 2>/dev/null
  wait "$DEVICE_PID"
  DEVICE_STATUS=$?
  DEVICE_PID=""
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
