#!/usr/bin/env bash
# A private lab network for the host programs, in a network namespace of its own:
#
#   [device: velmora/quistel on TAP lab-tap0] --- bridge lab-br0 (10.77.41.1/24) --- dnsmasq (DHCP)
#                                                          \--- the peers: ping, arping, UDP clients
#
# The namespace has no other interface and no route out; IPv6 is off so the device sees only what
# the peers send. Everything (namespace, processes, temporary folder) goes when the lab ends.
#
# Run directly:   scripts/lab.sh PROGRAM [ARGS...]
#   starts the lab, runs PROGRAM --tap lab-tap0 ARGS... in it with its console on the terminal,
#   and tears the lab down when the program ends or on Ctrl-C. Example:
#     scripts/lab.sh build/host/velmora --pcap velmora.pcap
#   Meanwhile, from another terminal:  ip netns exec <name shown> ping 10.77.41.100
#
# Sourced (by the demo, the end-to-end tests and scripts/fleet.sh): lab_up, lab_down, lab_exec,
# lab_add_tap, lab_dhcp_start, lab_dhcp_stop, lab_wait_lease, lab_loss and the LAB_* variables
# below; a script may change the range and LAB_DHCP_EXTRA before it starts the server.

LAB_SUBNET_PREFIX=10.77.41
LAB_SERVER_IP=${LAB_SUBNET_PREFIX}.1
LAB_NETMASK=255.255.255.0
LAB_RANGE_FIRST=${LAB_SUBNET_PREFIX}.100
LAB_RANGE_LAST=${LAB_SUBNET_PREFIX}.149
LAB_LEASE=2m            # dnsmasq's shortest lease
LAB_BRIDGE=lab-br0
LAB_TAP=lab-tap0
LAB_NS=""               # set by lab_up: unique per lab, LAB_NS_PREFIX (if set) first
LAB_DIR=""              # temporary folder: lease file, pid file, logs
LAB_DHCP_PID=""
LAB_DHCP_EXTRA=()       # further dnsmasq options for the next lab_dhcp_start

lab_log() { echo "lab: $*" >&2; }

# Runs a command inside the lab's namespace.
lab_exec() { ip netns exec "$LAB_NS" "$@"; }

lab_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    lab_log "needs root (network namespaces, TAP devices, dnsmasq)"
    return 1
  fi
}

# Creates the namespace, the bridge and the TAP (name in LAB_TAP). The DHCP server is started
# separately (lab_dhcp_start) so that a test can bring the device up while the server is away.
lab_up() {
  lab_require_root || return 1
  LAB_NS="${LAB_NS_PREFIX:-velmora-lab}-$$-${RANDOM}"
  LAB_DIR=$(mktemp -d -t velmora-lab.XXXXXX) || return 1
  ip netns add "$LAB_NS" || { LAB_NS=""; return 1; }
  # Before any interface exists, so that every interface inherits it.
  lab_exec sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 || return 1
  # The bridge's netfilter hook would drop frames with a bad IPv4 header checksum before the
  # device sees them; absent when br_netfilter is not loaded, which is as good.
  lab_exec sysctl -qw net.bridge.bridge-nf-call-iptables=0 2>/dev/null || true
  lab_exec ip link set lo up || return 1
  lab_exec ip link add "$LAB_BRIDGE" type bridge stp_state 0 forward_delay 0 || return 1
  lab_exec ip addr add "${LAB_SERVER_IP}/24" dev "$LAB_BRIDGE" || return 1
  lab_exec ip link set "$LAB_BRIDGE" up || return 1
  lab_add_tap "$LAB_TAP" || return 1
  lab_log "namespace $LAB_NS up: bridge $LAB_BRIDGE $LAB_SERVER_IP/24, TAP $LAB_TAP"
}

# A further TAP on the bridge, for a second device.
lab_add_tap() {
  lab_exec ip tuntap add dev "$1" mode tap || return 1
  lab_exec ip link set "$1" master "$LAB_BRIDGE" up
}

# dnsmasq as the lab's DHCP server: DHCP only (no DNS), a small range, the shortest lease,
# authoritative (a request it cannot honour gets a NAK), its files in the lab's folder.
lab_dhcp_start() {
  [ -z "$LAB_DHCP_PID" ] || return 0
  # Not through lab_exec: a function in the background would run in a subshell, and $! must be
  # dnsmasq itself (ip netns exec becomes the command it runs).
  ip netns exec "$LAB_NS" /usr/sbin/dnsmasq -k --conf-file=/dev/null --port=0 --user=root \
    --interface="$LAB_BRIDGE" --bind-interfaces --except-interface=lo \
    --dhcp-range="${LAB_RANGE_FIRST},${LAB_RANGE_LAST},${LAB_NETMASK},${LAB_LEASE}" \
    --dhcp-option=option:router,"$LAB_SERVER_IP" --dhcp-authoritative --no-ping --log-dhcp \
    --dhcp-leasefile="$LAB_DIR/dnsmasq.leases" --pid-file="$LAB_DIR/dnsmasq.pid" \
    --log-facility="$LAB_DIR/dnsmasq.log" "${LAB_DHCP_EXTRA[@]}" </dev/null >>"$LAB_DIR/dnsmasq.out" 2>&1 &
  LAB_DHCP_PID=$!
  # Up once it has written its pid file; bounded.
  local i
  for i in $(seq 1 100); do
    if [ -s "$LAB_DIR/dnsmasq.pid" ]; then
      return 0
    fi
    if ! kill -0 "$LAB_DHCP_PID" 2>/dev/null; then
      lab_log "dnsmasq did not start:"; cat "$LAB_DIR/dnsmasq.out" >&2
      LAB_DHCP_PID=""
      return 1
    fi
    sleep 0.05
  done
  lab_log "dnsmasq wrote no pid file within 5 s"
  return 1
}

lab_dhcp_stop() {
  [ -n "$LAB_DHCP_PID" ] || return 0
  kill "$LAB_DHCP_PID" 2>/dev/null || true
  wait "$LAB_DHCP_PID" 2>/dev/null || true
  LAB_DHCP_PID=""
  rm -f "$LAB_DIR/dnsmasq.pid"
}

# Drops PERCENT of the frames that pass the bridge to and from one of its ports (default the
# device's TAP), each direction on its own. tc netem is not built into every kernel; nftables'
# random numbers on the bridge's own hooks do the same. lab_loss 0 removes the loss.
lab_loss() {  # percent [port]
  local percent=$1 port=${2:-$LAB_TAP}
  lab_exec nft delete table bridge lab_loss 2>/dev/null || true
  [ "$percent" -gt 0 ] || return 0
  lab_exec nft -f - <<EOF
table bridge lab_loss {
  chain from_port { type filter hook prerouting priority 0; iifname "$port" numgen random mod 100 < $percent drop; }
  chain to_port { type filter hook postrouting priority 0; oifname "$port" numgen random mod 100 < $percent drop; }
}
EOF
}

# Prints the address dnsmasq leased to MAC (lower case, colons) once it is in the lease file;
# fails after TIMEOUT seconds.
lab_wait_lease() {
  local mac=$1 timeout=${2:-30} deadline
  deadline=$(( $(date +%s) + timeout ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    if [ -f "$LAB_DIR/dnsmasq.leases" ]; then
      local ip
      ip=$(awk -v m="$mac" 'tolower($2) == m { print $3 }' "$LAB_DIR/dnsmasq.leases" | tail -n 1)
      if [ -n "$ip" ]; then
        echo "$ip"
        return 0
      fi
    fi
    sleep 0.1
  done
  return 1
}

# Stops what runs in the namespace (only the lab's own processes live there), deletes it and the
# folder. Safe to call more than once, and under set -e.
lab_down() {
  lab_dhcp_stop
  if [ -n "$LAB_NS" ]; then
    local pids i
    pids=$(ip netns pids "$LAB_NS" 2>/dev/null || true)
    if [ -n "$pids" ]; then
      # shellcheck disable=SC2086
      kill $pids 2>/dev/null || true
      for i in $(seq 1 50); do
        pids=$(ip netns pids "$LAB_NS" 2>/dev/null || true)
        [ -n "$pids" ] || break
        sleep 0.1
      done
      # shellcheck disable=SC2086
      [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
    fi
    ip netns del "$LAB_NS" 2>/dev/null || true
    LAB_NS=""
  fi
  if [ -n "$LAB_DIR" ] && [ -d "$LAB_DIR" ]; then
    rm -rf "$LAB_DIR"
  fi
  LAB_DIR=""
}

lab_main() {
  if [ $# -eq 0 ] || [ "$1" = "--help" ]; then
    sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
    [ $# -eq 0 ] && return 2
    return 0
  fi
  lab_require_root || return 1
  trap 'lab_down' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  lab_up || return 1
  lab_dhcp_start || return 1
  lab_log "DHCP server on $LAB_SERVER_IP, range $LAB_RANGE_FIRST-$LAB_RANGE_LAST, lease $LAB_LEASE"
  lab_log "peers: ip netns exec $LAB_NS ping <device address>"
  local program=$1; shift
  lab_exec "$program" --tap "$LAB_TAP" "$@"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  lab_main "$@"
fi
