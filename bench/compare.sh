#!/usr/bin/env bash
# The speed table in one run: instructions per main-loop pass of this stack (quistel and
# velmora) beside lwIP 2.1.3 built bare-metal from Debian's source package and Debian's own
# liblwip, on byte-identical frames, each reply checked before the next pass. Counted with
# callgrind on the one collected driver function (BenchPass, or the checksum functions); each
# case runs twice, with FEW and FEW + MANY passes, and the difference divided by MANY is the
# cost of one pass, so set-up, warm-up and the first calls into a shared library drop out.
#
# Then, for each frame case, where its pass goes: the inclusive count per pass (the function and
# all it calls) of the entry points on the case's path, this stack's beside lwIP's for the same
# step, from the same callgrind runs (bench/inclusive.py).
#
# The ARM columns come from the board emulator on the images, both built here by their presets
# (build/host/lpc2378-emu, build/lpc2378/*.elf): the frame rows from its --stats medians in the lab
# network (emulator/figures.sh, as root), the checksums stepped one instruction at a time in the
# debugger (bench/armchecksum.py); what cannot be measured shows "–". Beside them, lwIP on the
# same emulated board: the image of bench/lwip/board (lwIP built bare as here, -O2, on the board's
# start-up code, EMAC driver and console, with the same echo application), counted the same way,
# and, with --before, quistel's image of that revision. A frame row counts only when every reply of
# its run came back right (emulator/figures.sh's "checked" line). Last, the images' sizes.
#
# Usage: bench/compare.sh [--before REV] [--passes MANY] [--no-lab]
#   --before REV  also measures this stack as it was at git revision REV, in the same run
#   --no-lab      leaves out the ARM frame rows, which take the lab network, also as root
# Needs: valgrind, python3, a host C/C++ compiler, cmake, ninja, pkg-config, dpkg-dev, liblwip-dev and
# network access to Debian's archive for the lwIP source (fetched once into build/bench); for the
# ARM columns the board's toolchain, the emulator's Unicorn and gdb-multiarch and, for the frame
# rows, root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/bench
before=""
many=1000
few=100
lab=1
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before=$2; shift 2 ;;
    --passes) many=$2; shift 2 ;;
    --no-lab) lab=""; shift ;;
    *) echo "usage: $0 [--before REV] [--passes N] [--no-lab]" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh" host arm lab bench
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

# --- lwIP on the board (bench/lwip/board), and quistel's image at the earlier revision ----------
board_out=$out/board
(cmake -S "$root/bench/lwip/board" -B "$board_out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-none-eabi.cmake" \
   -DLWIP_SOURCE_DIR="$lwip_src" >/dev/null && cmake --build "$board_out" >/dev/null) ||
  echo "lwIP's board image did not build; its ARM column shows \"–\"" >&2
if [ -n "$before" ]; then
  (cmake -S "$before_root" -B "$out/before-lpc2378" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$before_root/cmake/arm-none-eabi.cmake" \
     -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null && cmake --build "$out/before-lpc2378" --target quistel >/dev/null) ||
    echo "quistel's image at $before did not build; its ARM column shows \"–\"" >&2
fi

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

thousands() {  # 12345 -> 12,345
  awk -v n="$1" 'BEGIN { s = ""; while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) }
    printf "%s%s", n, s }'
}

# Instructions per pass (per byte for the checksums), from the two runs of a driver and case.
per_unit() {  # driver case
  local a b
  a=$(awk '/^totals:/ {print $2}' "$runs/$1.$2.$few.out")
  b=$(awk '/^totals:/ {print $2}' "$runs/$1.$2.$((few + many)).out")
  case "$2" in
    cksum-*) awk -v a="$a" -v b="$b" -v m="$many" 'BEGIN { printf "%.2f", (b - a) / m / 1500 }' ;;
    *) thousands "$(awk -v a="$a" -v b="$b" -v m="$many" 'BEGIN { printf "%d", (b - a) / m + 0.5 }')" ;;
  esac
}

# --- the board emulator's ARM instructions -----------------------------------------------------
# Frame rows: the median of the instructions from a request's arrival in the receive ring to its
# reply's transmit produce, with the console sending at once (--fast-console), so that the counts
# hold the work and not the waits of a 9600-baud line; a run with datagrams of 32 bytes and one
# with 1472. Checksum rows: the image's own routines over 1500 bytes, per byte.
emulator=$root/build/host/lpc2378-emu
images=$root/build/lpc2378
# The emulator and the images as their presets build them, each into its own build folder.
(cd "$root" && cmake --preset host >/dev/null && cmake --build --preset host --target lpc2378-emu >/dev/null &&
  cmake --preset lpc2378 >/dev/null && cmake --build --preset lpc2378 >/dev/null) ||
  echo "the emulator or the images did not build; the ARM columns may show \"–\"" >&2
arm=$out/arm
rm -rf "$arm"
mkdir -p "$arm"
arm_note=""
arm_frames() {  # image file, name of the figures
  if [ "$(id -u)" -eq 0 ] && [ -n "$lab" ] && [ -f "$1" ]; then
    for size in 32 1472; do
      COUNT=${BENCH_ARM_COUNT:-5} UDP_SIZE=$size "$root/emulator/figures.sh" "$1" --fast-console \
        >"$arm/$2.$size" 2>&1 || true
    done
  fi
}
arm_stepped() {  # image file, name of the figures: the routines stepped in the debugger
  local port emu_pid
  [ -f "$1" ] || return 0
  port=$((20000 + RANDOM % 30000))
  "$emulator" "$1" --offline --gdb "$port" >"$arm/$2.gdb.log" 2>&1 &
  emu_pid=$!
  for _ in $(seq 50); do
    grep -q "waiting for GDB" "$arm/$2.gdb.log" && break
    sleep 0.1
  done
  gdb-multiarch -batch -nx -ex "set confirm off" -ex "target remote :$port" -ex "source $root/bench/armchecksum.py" \
    -ex kill "$1" >"$arm/$2.cksum" 2>&1 || true
  kill "$emu_pid" 2>/dev/null || true
  wait "$emu_pid" 2>/dev/null || true
}
arm_counts() {  # image
  arm_stepped "$images/$1.elf" "$1"
  arm_frames "$images/$1.elf" "$1"
}
if [ -x "$emulator" ] && [ -f "$images/quistel.elf" ] && [ -f "$images/velmora.elf" ] && command -v gdb-multiarch >/dev/null; then
  arm_counts quistel
  arm_counts velmora
  arm_stepped "$board_out/lwip_board.elf" lwip_board
  arm_frames "$board_out/lwip_board.elf" lwip_board
  if [ -n "$before" ]; then
    arm_stepped "$out/before-lpc2378/quistel.elf" before_quistel
    arm_frames "$out/before-lpc2378/quistel.elf" before_quistel
  fi
  [ "$(id -u)" -eq 0 ] || arm_note="the ARM frame rows need root (the lab network of emulator/figures.sh)"
  [ -n "$lab" ] || arm_note="the ARM frame rows are left out (--no-lab)"
else
  arm_note="the ARM columns need build/host/lpc2378-emu, build/lpc2378/{quistel,velmora}.elf and gdb-multiarch"
fi

median_of() {  # file kind: only from a run whose every reply was right
  if [ -f "$1" ] && grep -q "^checked: every reply right" "$1"; then
    sed -n "s/^ *$2 .* median \([0-9]*\),.*/\1/p" "$1" | head -1
  fi
}
arm_column() {  # case image
  local value=""
  case "$1" in
    arp) value=$(median_of "$arm/$2.32" "ARP reply") ;;
    ping) value=$(median_of "$arm/$2.32" "ICMP echo") ;;
    udp32) value=$(median_of "$arm/$2.32" "UDP echo") ;;
    udp1472) value=$(median_of "$arm/$2.1472" "UDP echo") ;;
    cksum-ip) value=$(sed -n 's/^ip //p' "$arm/$2.cksum" 2>/dev/null || true) ;;
    cksum-udp) value=$(sed -n 's/^udp //p' "$arm/$2.cksum" 2>/dev/null || true) ;;
    console) value=$(sed -n 's/^console //p' "$arm/$2.cksum" 2>/dev/null || true) ;;
  esac
  case "$value" in
    "") echo "–" ;;
    *.*) echo "$value" ;;
    *) thousands "$value" ;;
  esac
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
    console) echo "UDP echo's console report into the ring, per byte" ;;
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

# The ARM frame rows of lwIP on the board (and of quistel at the earlier revision) beside quistel's.
echo
echo "ARM instructions per frame on the emulated board, lwIP bare beside this stack"
echo
header="| case |"
rule="|---|"
[ -n "$before" ] && { header+=" ARM quistel $before |"; rule+="---:|"; }
header+=" ARM quistel | ARM lwIP bare |"
rule+="---:|---:|"
[ -n "$before" ] && { header+=" ARM quistel / lwIP, $before |"; rule+="---:|"; }
header+=" ARM quistel / lwIP |"
rule+="---:|"
echo "$header"
echo "$rule"
for c in arp ping udp32 udp1472 cksum-ip cksum-udp console; do
  lwip=$(arm_column "$c" lwip_board)
  arm_ratio() { case "$1$lwip" in *–*) echo "–" ;; *) awk -v s="${1//,/}" -v b="${lwip//,/}" 'BEGIN { printf "%.2f", s / b }' ;; esac; }
  line="| $(label "$c") |"
  [ -n "$before" ] && line+=" $(arm_column "$c" before_quistel) |"
  line+=" $(arm_column "$c" quistel) | $lwip |"
  [ -n "$before" ] && line+=" $(arm_ratio "$(arm_column "$c" before_quistel)") |"
  line+=" $(arm_ratio "$(arm_column "$c" quistel)") |"
  echo "$line"
done

# The images' sizes: text (code, constants, unwind index), initialised data, zeroed data (the
# stacks and the Ethernet RAM, the same in every image, apart).
echo
echo "Image sizes (bytes; bss without the 1,288 B of stacks and the Ethernet RAM's rings)"
echo
echo "| image | text | data | bss |"
echo "|---|---:|---:|---:|"
size_row() {  # name, image file
  [ -f "$2" ] || return 0
  arm-none-eabi-size -A "$2" | awk -v name="$1" '
    $1 == ".text" || $1 == ".ARM.exidx" { text += $2 } $1 == ".data" { data += $2 } $1 == ".bss" { bss += $2 }
    function t(n,  s) { s = ""; while (length(n) > 3) { s = "," substr(n, length(n) - 2) s; n = substr(n, 1, length(n) - 3) } return n s }
    END { printf "| %s | %s | %s | %s |\n", name, t(text ""), t(data ""), t(bss "") }'
}
[ -n "$before" ] && size_row "quistel $before" "$out/before-lpc2378/quistel.elf"
size_row quistel "$images/quistel.elf"
size_row velmora "$images/velmora.elf"
size_row "lwIP bare on the board" "$board_out/lwip_board.elf"
echo
echo "ARM: lpc2378-emu, from a request's arrival in the receive ring to its reply's transmit produce"
echo "(median, console at once); checksums per byte over 1500 bytes, the images' own routines."
[ -n "$arm_note" ] && echo "($arm_note)"

# --- where each pass goes ------------------------------------------------------------------------
# The steps of each frame case: the cases it belongs to (all: every frame case), what it is, this
# stack's entry point and lwIP's for it ("-": none; "A+B": the sum of entry points that do not
# call one another). Each count is inclusive, so a step's count holds the steps it calls: the rows
# run down the path, and this stack's receive poll only queues the frame, which the IP layer's
# pass then takes, where lwIP's handles it at once.
steps() {
  cat <<'EOF'
all|the whole pass|BenchPass|BenchPass
all|receive poll: the frame copied into a buffer of the stack (lwIP: and handled)|BenchPoll|TakePending
all|the frame into the receive queue|AddFrameToQueue|-
all|the IP layer's pass over its queue|IPLayerPool|-
all|the frame dispatched by its EtherType|DispatchFrame|ethernet_input
arp|ARP packet received|ProcessARPPacked|etharp_input
arp|ARP reply built and sent|SendARPPacked|etharp_raw
ping udp32 udp1472|IPv4 datagram received|ProcessIPPacked|ip4_input
ping|ICMP message received|ProcessICMPPacked|icmp_input
ping|echo reply built and sent (lwIP: the request's buffer turned into it)|SendICMPEcho|ip4_output_if
ping|ICMP checksums|CalculateChecksum|inet_chksum_pbuf
udp32 udp1472|UDP datagram received|ProcessUDPPacked|udp_input
udp32 udp1472|the echo service (this stack: its report included)|UDPStreamService|EchoReceive
udp32 udp1472|the report's address and port as text|IPToString+DecimalToStr|-
udp32 udp1472|the zero byte looked for in the data|BoundedStrLen|-
udp32 udp1472|the reply sent by UDP|UDPSendPrefixedData|udp_sendto
udp32 udp1472|UDP checksums, the received datagram's and the reply's|CalculateUDPChecksum|ip_chksum_pseudo
udp32 udp1472|the reply sent by IPv4|SendIPPacked|ip4_output_if_src
arp ping udp32 udp1472|the reply's Ethernet header|StartEthFrame|ethernet_output
arp ping udp32 udp1472|the reply copied out to the link|BenchSend|LinkOutput
arp ping udp32 udp1472|buffers taken, all of the pass|FrameMemoryAllocate|pbuf_alloc
arp ping udp32 udp1472|buffers given back, all of the pass|FrameMemoryDeallocate|pbuf_free
all|console output: the echo report, in velmora the traces too|UART0SendString|-
all|traces of frames and headers (velmora)|TraceFrame+TraceIPHeader+TraceUDPHeader|-
all|timers|SysTimerPool|sys_check_timeouts
EOF
}
frame_cases=(arp ping udp32 udp1472 idle)
for d in "${drivers[@]}"; do
  for c in "${frame_cases[@]}"; do
    python3 "$root/bench/inclusive.py" "$runs/$d.$c.$few.out" "$runs/$d.$c.$((few + many)).out" "$many" \
      >"$runs/$d.$c.inclusive"
  done
done
inclusive_of() {  # driver case A+B+... -> the summed count per pass, or - when none was entered
  awk -v names="$3" 'BEGIN { n = split(names, want, "+"); for (i = 1; i <= n; ++i) wanted[want[i]] = 1 }
    ($1 in wanted) { sum += $2; found = 1 }
    END { if (found) printf "%d", sum; else printf "-" }' "$runs/$1.$2.inclusive"
}
cell() {  # driver case entry-points -> the table's cell
  local value="-"
  [ "$3" != "-" ] && value=$(inclusive_of "$1" "$2" "$3")
  if [ "$value" = "-" ]; then echo "–"; else thousands "$value"; fi
}
ours=() theirs=()
for d in "${drivers[@]}"; do
  case "$d" in lwip_*) theirs+=("$d") ;; *) ours+=("$d") ;; esac
done
echo
echo "Where each pass goes: instructions per pass of each entry point with all it calls (callgrind's"
echo "inclusive counts); – where the step is not entered or has no entry point of its own"
for c in "${frame_cases[@]}"; do
  echo
  echo "$(label "$c")"
  echo
  header="| step | this stack |"
  rule="|---|---|"
  for d in "${ours[@]}"; do header+=" $(heading "$d") |"; rule+="---:|"; done
  header+=" lwIP |"
  rule+="---|"
  for d in "${theirs[@]}"; do header+=" $(heading "$d") |"; rule+="---:|"; done
  echo "$header"
  echo "$rule"
  while IFS='|' read -r in_cases what our_entry their_entry; do
    case " $in_cases " in *" $c "* | " all ") ;; *) continue ;; esac
    line="| $what | ${our_entry//+/, } |"
    entered=""
    for d in "${ours[@]}"; do
      value=$(cell "$d" "$c" "$our_entry")
      [ "$value" != "–" ] && entered=1
      line+=" $value |"
    done
    if [ "$their_entry" = "-" ]; then line+=" – |"; else line+=" ${their_entry//+/, } |"; fi
    for d in "${theirs[@]}"; do
      value=$(cell "$d" "$c" "$their_entry")
      [ "$value" != "–" ] && entered=1
      line+=" $value |"
    done
    [ -n "$entered" ] && echo "$line"
  done < <(steps)
done
true
