#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
# Usage: scripts/install-deps.sh GROUP...   groups: host (host programs, the board emulator and
# tests), arm (the board images), lab (the private lab network, its peers and the programming
# tool lpc21isp), bench (bench/compare.sh: callgrind, lwIP and the tools that fetch its source
# package), all (host, arm and lab; the default)
set -euo pipefail

host_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev libpcap-dev
           pkg-config binutils python3 libunicorn-dev libdw-dev valgrind gdb-multiarch)
arm_pkgs=(cmake ninja-build gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib)
lab_pkgs=(iproute2 nftables dnsmasq-base iputils-ping arping tshark socat procps lpc21isp)
bench_pkgs=(valgrind liblwip-dev pkg-config dpkg-dev xz-utils git)

wanted=()
for group in "${@:-all}"; do
  case "$group" in
    host) wanted+=("${host_pkgs[@]}") ;;
    arm) wanted+=("${arm_pkgs[@]}") ;;
    lab) wanted+=("${lab_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    all) wanted+=("${host_pkgs[@]}" "${arm_pkgs[@]}" "${lab_pkgs[@]}") ;;
    *) echo "usage: $0 [host|arm|lab|bench|all]..." >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "error: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
