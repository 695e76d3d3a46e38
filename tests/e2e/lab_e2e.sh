#!/usr/bin/env bash
# The labs themselves (scripts/lab.sh), all with this test's own index:
#   1. a lab up: bridge, subnet and TAP under its index's names, the lab recorded as this
#      process's; the names of the highest index (bridge, TAP 9999) are accepted by the kernel;
#   2. a second process asking for the same index is refused while the owner runs, and finds
#      the lab as it was;
#   3. an owner killed with its DHCP server running: the next lab_up of the index removes what
#      it left (processes, namespace, folder) and brings the lab up afresh;
#   4. another owner killed: scripts/lab.sh --clean removes its lab and leaves alone a lab whose
#      owner runs.
# Usage: lab_e2e.sh      Exit 77 (skipped) when not root.
set -u

HERE=$(cd "$(dirname "$0")" && pwd)
LAB_SH=$HERE/../../scripts/lab.sh

# shellcheck source=lab_checks.sh
source "$HERE/lab_checks.sh"
lab_checks_require ip /usr/sbin/dnsmasq

record_owner() { read -r owner _ <"$LAB_RECORD" 2>/dev/null && echo "$owner"; }
ns_pids() { ip netns pids "$LAB_NS" 2>/dev/null; }

# Another process that brings the lab up (and its DHCP server with "dhcp"), prints "up" and
# stays until it is killed; its folder into OTHER_DIR.
other_owner() {  # [dhcp]
  local out=$LAB_RECORDS/$LAB_INDEX.test-owner
  rm -f "$out"
  bash -c 'source "$1"; lab_up 2>/dev/null || exit 1; [ "$2" != dhcp ] || lab_dhcp_start || exit 1
           echo "$LAB_DIR" >"$3"; while :; do sleep 0.2; done' other "$LAB_SH" "${1:-}" "$out" &
  OTHER_PID=$!
  wait_until 10 test -s "$out" || { kill -KILL "$OTHER_PID"; return 1; }
  OTHER_DIR=$(cat "$out")
  rm -f "$out"
}

# ---- 1. up ---------------------------------------------------------------------------------------
lab_up || { fail "lab $LAB_INDEX up"; exit 1; }
check "bridge $LAB_BRIDGE holds $LAB_SERVER_IP/24" bash -c "ip netns exec '$LAB_NS' ip -br addr show dev '$LAB_BRIDGE' | grep -qF '$LAB_SERVER_IP/24'"
check "TAP $LAB_TAP on the bridge" bash -c "ip netns exec '$LAB_NS' ip -br link show master '$LAB_BRIDGE' | grep -q '^$LAB_TAP '"
check "the lab recorded as this process's" [ "$(record_owner)" = "$$" ]
longest=$(lab_select 250; echo "$LAB_BRIDGE $(lab_tap 9999)")
read -r long_bridge long_tap <<<"$longest"
check "the kernel takes the highest index's names ($long_bridge, $long_tap)" \
  bash -c "ip netns exec '$LAB_NS' ip link add '$long_bridge' type bridge && ip netns exec '$LAB_NS' ip tuntap add dev '$long_tap' mode tap"

# ---- 2. the same index while its owner runs ------------------------------------------------------
refused=$(bash -c 'source "$1"; lab_up; echo "status $?"; lab_down' second "$LAB_SH" 2>&1)
check "a second process is refused the lab in use" grep -q "in use by process $$" <<<"$refused"
check "... and its lab_up fails" grep -qx "status 1" <<<"$refused"
check "... and the lab is as it was" \
  bash -c "[ '$(record_owner)' = '$$' ] && ip netns exec '$LAB_NS' ip -br addr show dev '$LAB_BRIDGE' | grep -qF '$LAB_SERVER_IP/24'"

# ---- 3. an owner killed: the next lab_up clears what it left -------------------------------------
lab_down
other_owner dhcp || { fail "another owner brings the lab up"; exit 1; }
left_pids=$(ns_pids)
kill -KILL "$OTHER_PID"; wait "$OTHER_PID" 2>/dev/null
check "the killed owner left its lab: dnsmasq running in it, its folder" bash -c "[ -n '$left_pids' ] && [ -d '$OTHER_DIR' ]"
lab_up || { fail "lab_up after the killed owner"; exit 1; }
# Gone, or a zombie that its new parent has yet to reap: it runs no more either way.
gone() { for pid in $left_pids; do [ "$(ps -o stat= -p "$pid" | cut -c1)" = Z ] || ! kill -0 "$pid" 2>/dev/null || return 1; done; }
check "lab_up removed the processes the killed owner left" gone
check "... and its folder" [ ! -d "$OTHER_DIR" ]
check "... and brought the lab up afresh, as this process's, with nothing running in it" \
  bash -c "[ '$(record_owner)' = '$$' ] && [ -z \"\$(ip netns pids '$LAB_NS')\" ] && [ '$LAB_DIR' != '$OTHER_DIR' ]"

# ---- 4. scripts/lab.sh --clean -----------------------------------------------------------------
lab_down
other_owner || { fail "another owner brings the lab up"; exit 1; }
kill -KILL "$OTHER_PID"; wait "$OTHER_PID" 2>/dev/null
bash "$LAB_SH" --clean 2>/dev/null
check "--clean removes the lab of a killed owner" bash -c "! ip netns list | grep -q '^$LAB_NS\\b' && [ ! -e '$LAB_RECORD' ] && [ ! -d '$OTHER_DIR' ]"
lab_up || { fail "lab up again"; exit 1; }
bash "$LAB_SH" --clean 2>/dev/null
check "--clean leaves a lab whose owner runs" bash -c "[ '$(record_owner)' = '$$' ] && ip netns list | grep -q '^$LAB_NS\\b'"

checks_summary "labs"
