#!/usr/bin/env bash
# A private lab network for the host programs, in a network namespace of its own:
#
#   [device: velmora/quistel on TAP vlN-tap0] --- bridge vlN-br (10.77.N.1/24) --- dnsmasq (DHCP)
#                                                         \--- the peers: ping, arping, UDP clients
#
# The namespace has no other interface and no route out; IPv6 is off so the device sees only what
# the peers send. Everything (namespace, processes, temporary folder) goes when the lab ends.
#
# Run directly:   scripts/lab.sh PROGRAM [ARGS...]
#   starts the lab, runs PROGRAM --tap vl1-tap0 ARGS... in it with its console on the terminal,
#   and tears the lab down when the program ends or on Ctrl-C. Example:
#     scripts/lab.sh build/host/velmora --pcap velmora.pcap
#   Meanwhile, from another terminal:  ip netns exec velmora-lab-1 ping 10.77.1.100
#   LAB_INDEX=N scripts/lab.sh ... runs lab N beside lab 1.
# scripts/lab.sh --clean removes every lab that a killed run left behind (see below).
#
# Every lab is known by its index N (1 to 250, from LAB_INDEX; 1 when unset: the demo's and
# the lab of anything run by hand), and all its names are derived from N here, nowhere else:
#   namespace  velmora-lab-N
#   bridge     vlN-br, 10.77.N.1/24, the DHCP server's address and the device's gateway
#   TAPs       vlN-tap0 (the device's), vlN-tap1, vlN-tap2, ... (lab_tap K)
#   subnet     10.77.N.0/24, leases from .100 to .149
#   folder     a temporary folder (leases, pid file, logs, console, capture)
# The interface names stay within Linux's 15 characters up to vl250-tap9999. Labs of different
# indices share nothing and run side by side; CTest gives each of its lab tests an index of its
# own (tests/e2e/labs.cmake). The lab's owner (process and start time) and its folder are
# recorded in /run/velmora-lab/N: a lab whose owner is gone, left by a killed run, is removed
# when its index is next brought up (and by scripts/lab.sh --clean); a lab whose owner still
# runs is never touched.
#
# Sourced (by the demo, the end-to-end tests and scripts/fleet.sh): lab_up, lab_down, lab_exec,
# lab_add_tap, lab_tap, lab_dhcp_start, lab_dhcp_stop, lab_wait_lease, lab_loss and the LAB_*
# variables below (exported, so that the peers read them too); a script may change the range
# and LAB_DHCP_EXTRA before it starts the server.

# Every name of lab N; lab_up refuses an index out of range.
lab_select() {  # N
  LAB_INDEX=$1
  LAB_NS=velmora-lab-$LAB_INDEX
  LAB_BRIDGE=vl$LAB_INDEX-br
  LAB_TAP_PREFIX=vl$LAB_INDEX-tap
  LAB_TAP=${LAB_TAP_PREFIX}0
  LAB_SUBNET_PREFIX=10.77.$LAB_INDEX
  LAB_SERVER_IP=${LAB_SUBNET_PREFIX}.1
  LAB_RANGE_FIRST=${LAB_SUBNET_PREFIX}.100
  LAB_RANGE_LAST=${LAB_SUBNET_PREFIX}.149
  LAB_RECORD=$LAB_RECORDS/$LAB_INDEX
  export LAB_INDEX LAB_NS LAB_BRIDGE LAB_TAP_PREFIX LAB_TAP LAB_SUBNET_PREFIX LAB_SERVER_IP
}
LAB_RECORDS=/run/velmora-lab
LAB_NETMASK=255.255.255.0
LAB_LEASE=2m            # dnsmasq's shortest lease
LAB_DIR=""              # set by lab_up
LAB_OWNED=0             # 1 while this process owns the lab it brought up
LAB_DHCP_PID=""
LAB_DHCP_EXTRA=()       # further dnsmasq options for the next lab_dhcp_start
lab_select "${LAB_INDEX:-1}"

# The name of the lab's TAP number K (0 is the device's).
lab_tap() { echo "${LAB_TAP_PREFIX}$1"; }

lab_log() { echo "lab: $*" >&2; }

# Runs a command inside the lab's namespace.
lab_exec() { ip netns exec "$LAB_NS" "$@"; }

lab_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    lab_log "needs root (network namespaces, TAP devices, dnsmasq)"
    return 1
  fi
}

# The start time of process PID in clock ticks since boot, which tells it from a later process
# given the same number; nothing when there is no such process.
lab_process_start() {  # pid
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  read -r -a fields <<<"${stat##*) }"
  echo "${fields[19]}"
}

lab_ns_exists() { ip netns list 2>/dev/null | awk '{ print $1 }' | grep -qxF "$LAB_NS"; }

# Removes the selected lab's namespace, the processes in it first (only the lab's own live
# there), and FOLDER when it is one of this lab's folders.
lab_remove() {  # folder
  local pids i
  if lab_ns_exists; then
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
  fi
  case "${1##*/}" in
    "velmora-lab-$LAB_INDEX".??????) [ ! -d "$1" ] || rm -rf "$1" ;;
  esac
}

# The selected lab as left by a run that ended without taking it down: removed. Fails, touching
# nothing, while the lab's owner still runs. Called with the lab's record locked.
lab_clear_leftover() {
  local pid="" start="" dir=""
  if [ -f "$LAB_RECORD" ]; then
    read -r pid start dir <"$LAB_RECORD"
    if [ -n "$pid" ] && [ -n "$start" ] && [ "$(lab_process_start "$pid")" = "$start" ]; then
      lab_log "lab $LAB_INDEX ($LAB_NS) is in use by process $pid; LAB_INDEX=N picks another lab"
      return 1
    fi
  elif ! lab_ns_exists; then
    return 0
  fi
  lab_log "removing lab $LAB_INDEX ($LAB_NS), left behind by a run that ended without taking it down"
  lab_remove "$dir"
  rm -f "$LAB_RECORD"
}

# Runs a command with the selected lab's record locked, so that two processes bringing up or
# clearing the same lab take turns.
lab_locked() {  # command...
  local lock status
  mkdir -p "$LAB_RECORDS" || return 1
  exec {lock}>"$LAB_RECORD.lock" || return 1
  flock "$lock"
  "$@"
  status=$?
  exec {lock}>&-
  return $status
}

# What is left behind cleared, then the namespace and the folder, recorded as this process's.
lab_claim() {
  lab_clear_leftover || return 1
  LAB_DIR=$(mktemp -d -t "velmora-lab-$LAB_INDEX.XXXXXX") || return 1
  if ! ip netns add "$LAB_NS"; then
    rm -rf "$LAB_DIR"
    LAB_DIR=""
    return 1
  fi
  echo "$$ $(lab_process_start $$) $LAB_DIR" >"$LAB_RECORD"
  LAB_OWNED=1
}

# Creates the namespace, the bridge and the TAP (name in LAB_TAP). The DHCP server is started
# separately (lab_dhcp_start) so that a test can bring the device up while the server is away.
lab_up() {
  lab_require_root || return 1
  if ! [[ "$LAB_INDEX" =~ ^[1-9][0-9]*$ ]] || [ "$LAB_INDEX" -gt 250 ]; then
    lab_log "LAB_INDEX must be 1 to 250 (got '$LAB_INDEX')"
    return 1
  fi
  lab_locked lab_claim || return 1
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
  lab_log "lab $LAB_INDEX up: namespace $LAB_NS, bridge $LAB_BRIDGE $LAB_SERVER_IP/24, TAP $LAB_TAP"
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

# Stops what runs in the lab, deletes its namespace and folder, and its record. Safe to call
# more than once, and under set -e; touches nothing unless this process brought the lab up.
lab_down() {
  lab_dhcp_stop
  if [ "$LAB_OWNED" = 1 ]; then
    lab_remove "$LAB_DIR"
    rm -f "$LAB_RECORD"
    LAB_OWNED=0
  fi
  LAB_DIR=""
}

# Every lab of this scheme whose owner is gone, whatever its index: removed.
lab_clean() {
  lab_require_root || return 1
  local record indices i
  indices=$( { for record in "$LAB_RECORDS"/*; do
                 [[ "${record##*/}" =~ ^[0-9]+$ ]] && echo "${record##*/}"
               done
               ip netns list 2>/dev/null | awk '{ print $1 }' | sed -nE 's/^velmora-lab-([0-9]+)$/\1/p'; } | sort -un)
  for i in $indices; do
    lab_select "$i"
    lab_locked lab_clear_leftover || true
  done
}

lab_main() {
  if [ $# -eq 0 ] || [ "$1" = "--help" ]; then
    sed -n '2,35p' "$0" | sed 's/^# \{0,1\}//'
    [ $# -eq 0 ] && return 2
    return 0
  fi
  if [ "$1" = "--clean" ]; then
    lab_clean
    return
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
