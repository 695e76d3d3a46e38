#!/usr/bin/env bash
# The speed table in one run: instructions per main-loop pass of this stack (quistel and
# velmora) beside lwIP 2.1.3 built bare-metal from Debian's source package and Debian's own
# liblwip, on byte-identical frames, each reply checked before the next pass. Counted with
# callgrind on the one collected driver function (BenchPass, or the checksum functions); each
# case runs twice, with FEW and FEW + MANY passes, and the difference divided by MANY is the
# cost of one pass, so set-up, warm-up and the first calls into a shared library drop out.
#
# Usage: bench/compare.sh [--before REV] [--passes MANY]
#   --before REV  also measures this stack as it was at git revision REV, in the same run
# Needs: valgrind, a host C/C++ compiler, cmake, ninja, pkg-config, dpkg-dev, liblwip-dev and
# network access to Debian's archive for the lwIP source (fetched once into build/bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
before=""
many=1000
few=100
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$2; shift 2 ;;
    --passes) many=$2; shift 2 ;;
    *) echo "usage: $0 [--before REV] [--passes N]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh" host bench
mkdir -p "$out"

# --- lwIP 2.1.3 from Debian's source package, through a private apt configuration -----------
# deb-src entries of the machine's own release in a list of our own; the machine's apt
# configuration, lists and cache stay as they are.
lwip_src=$out/lwip/src
if [ ! -f "$lwip_src/src/core/init.c" ]; then
  apt_dir=$out/lwip/apt
  . /etc/os-release
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" "$out/lwip/fetch"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $VERSION_CODENAME main" \
    > "$apt_dir/sources.list"
  cat > "$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
EOF
  APT_CONFIG=$apt_dir/apt.conf apt-get -qq update
  (cd "$out/lwip/fetch" && APT_CONFIG=$apt_dir/apt.conf apt-get -qq source lwip >/dev/null)
  rm -rf "$lwip_src"
  fetched=("$out"/lwip/fetch/lwip-2.1.3*/)
  [ -d "${fetched[0]}" ] || { echo "error: Debian's source package lwip is not version 2.1.3" >&2; exit 1; }
  mv "${fetched[0]}" "$lwip_src"
fi

# --- this stack at an earlier revision ---------------------------------------------------------
before_root=""
if [ -n "$before" ]; then
  before_root=$out/before-src
  rm -rf "$before_root"
  mkdir -p "$before_root"
  git -C "$root" archive "$before" | tar -x -C "$before_root"
fi

cmake -S "$root/bench/compare" -B "$out/drivers" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTACK_ROOT="$root" -DBEFORE_ROOT="$before_root" -DLWIP_SOURCE_DIR="$lwip_src" >/dev/null
cmake --build "$out/drivers" >/dev/null

drivers=(stack_quistel stack_velmora)
[ -n "$before" ] && drivers=(before_quistel stack_quistel before_velmora stack_velmora)
drivers+=(lwip_debian lwip_bare)
cases=(arp ping udp32 udp1472 idle cksum-ip cksum-udp)

# --- counting ---------------------------------------------------------------------------------
runs=$out/runs
rm -rf "$runs"
mkdir -p "$runs"
collected() {  # case -> the function callgrind collects
  case "$1" in
    cksum-ip) echo BenchChecksumIP ;;
    cksum-udp) echo BenchChecksumUDP ;;
    *) echo BenchPass ;;
  esac
}
jobs=()
for d in "${drivers[@]}"; do
  for c in "${cases[@]}"; do
    for n in $few $((few + many)); do
      jobs+=("$d $c $n $(collected "$c")")
    done
  done
done
printf '%s\n' "${jobs[@]}" | xargs -P "${BENCH_JOBS:-4}" -L 1 bash -c '
  d=$0 c=$1 n=$2 f=$3
  if ! valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$f" \
       --callgrind-out-file="'"$runs"'/$d.$c.$n.out" "'"$out"'/drivers/$d" "$c" "$n" \
       >"'"$runs"'/$d.$c.$n.log" 2>&1; then
    echo "$d $c: the driver failed:" >&2; cat "'"$runs"'/$d.$c.$n.log" >&2; exit 255
  fi'

# Instructions per pass (per byte for the checksums), from the two runs of a driver and case.
per_unit() {  # driver case
  local a b
  a=$(awk '/^totals:/ {print $2}' "$runs/$1.$2.$few.out")
  b=$(awk '/^totals:/ {print $2}' "$runs/$1.$2.$((few + many)).out")
  case "$2" in
    cksum-*) awk -v a="$a" -v b="$b" -v m="$many" 'BEGIN { printf "%.2f", (b - a) / m / 1500 }' ;;
    *) awk -v a="$a" -v b="$b" -v m="$many" 'BEGIN {
         n = sprintf("%d", (b - a) / m + 0.5); s = ""
         while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) }
         printf "%s%s", n, s }' ;;
  esac
}

# The ARM instruction column of the board emulator: lpc2378-emu --stats on the quistel and
# velmora images, once the emulator is in the tree. Until then the column shows "–".
arm_column() {  # case image
  echo "–"
}

label() {
  case "$1" in
    arp) echo "ARP request -> reply" ;;
    ping) echo "ping, 56 B" ;;
    udp32) echo "UDP echo, 32 B (this stack prints its report)" ;;
    udp1472) echo "UDP 1472 B in, 126 B reply" ;;
    idle) echo "idle pass" ;;
    cksum-ip) echo "checksum over 1500 B, per byte, IP form" ;;
    cksum-udp) echo "checksum over 1500 B, per byte, UDP form" ;;
  esac
}
heading() {
  case "$1" in
    stack_quistel) echo "quistel" ;;
    stack_velmora) echo "velmora" ;;
    before_quistel) echo "quistel $before" ;;
    before_velmora) echo "velmora $before" ;;
    lwip_debian) echo "lwIP Debian" ;;
    lwip_bare) echo "lwIP bare" ;;
  esac
}

echo
echo "Instructions per pass (callgrind, host -O2, $many passes per case; checksums per byte)"
echo
header="| case |"
rule="|---|"
for d in "${drivers[@]}"; do header+=" $(heading "$d") |"; rule+="---:|"; done
[ -n "$before" ] && { header+=" quistel / bare, $before |"; rule+="---:|"; }
header+=" quistel / bare | ARM quistel | ARM velmora |"
rule+="---:|---:|---:|"
echo "$header"
echo "$rule"
for c in "${cases[@]}"; do
  line="| $(label "$c") |"
  for d in "${drivers[@]}"; do line+=" $(per_unit "$d" "$c") |"; done
  bare=$(per_unit lwip_bare "$c")
  ratio() { awk -v s="${1//,/}" -v b="${bare//,/}" 'BEGIN { printf "%.2f", s / b }'; }
  [ -n "$before" ] && line+=" $(ratio "$(per_unit before_quistel "$c")") |"
  line+=" $(ratio "$(per_unit stack_quistel "$c")") | $(arm_column "$c" quistel) | $(arm_column "$c" velmora) |"
  echo "$line"
done
