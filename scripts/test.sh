#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures and builds every preset (host,
# sanitize, clang, lpc2378) with warnings as errors, and runs every test. The end-to-end tests
# against real peers (label e2e) need root; without it they report as skipped.
#
# For quick loops, name presets and at most one CTest label (unit, artefacts, fuzz, e2e):
#   scripts/test.sh host unit       the host preset's unit tests only
#   scripts/test.sh sanitize clang  two presets, all their tests
#   scripts/test.sh fuzz            the fuzz runs of every preset that has them
# With no argument it runs everything, as CI does. E2E_JOBS=N sets how many end-to-end tests run
# at once (default three for each core, at most 16).
set -euo pipefail
cd "$(dirname "$0")/.."

all_presets=(host sanitize clang lpc2378)
presets=()
label=""
for arg in "$@"; do
  if [[ " ${all_presets[*]} " == *" $arg "* ]]; then
    presets+=("$arg")
  elif [ -z "$label" ]; then
    label=$arg
  else
    echo "usage: $0 [host|sanitize|clang|lpc2378]... [LABEL]  (one label at most)" >&2
    exit 2
  fi
done
[ ${#presets[@]} -eq 0 ] && presets=("${all_presets[@]}")

# Only the dependency groups the chosen presets and tests need.
groups=()
for preset in "${presets[@]}"; do
  case "$preset" in
    lpc2378) groups+=(arm) ;;
    *) groups+=(host) ;;
  esac
done
if [[ " ${presets[*]} " == *" host "* ]] && { [ -z "$label" ] || [ "$label" = e2e ]; }; then
  groups+=(lab)
fi
scripts/install-deps.sh "${groups[@]}"

status=0
for preset in "${presets[@]}"; do
  echo "=== preset $preset ==="
  cmake --preset "$preset" -DWARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$preset"
done

run_ctest() {  # dir, extra args...
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "$@" || status=1
}
# Each end-to-end test brings up a lab of its own (scripts/lab.sh, tests/e2e/labs.cmake), and
# most of their time goes on waiting for lease timers, not on the cores: they run side by side,
# more of them than there are cores, though not so many that the emulated boards among them fall
# behind real time (on 2 cores, 16 at once did). The ones that need the machine to themselves
# are marked RUN_SERIAL and run alone.
cores=$(nproc)
e2e_jobs=(-j "${E2E_JOBS:-$((cores * 3 < 16 ? cores * 3 : 16))}")
# What the end-to-end runs of the emulated board covered of the images' source lines: the table of
# the e2e.emulator.coverage test, which passes without showing it.
arm_coverage() {
  if [ "$1" = host ] && [ -d build/host/arm-coverage ]; then
    python3 tests/e2e/arm_coverage.py report build/host/arm-coverage . || true
  fi
}

if [ -n "$label" ]; then
  jobs=()
  [ "$label" = e2e ] && jobs=("${e2e_jobs[@]}")
  for preset in "${presets[@]}"; do
    echo "=== tests: $preset, label $label ==="
    run_ctest "build/$preset" -L "^${label}\$" "${jobs[@]}"
    [ "$label" = e2e ] && arm_coverage "$preset"
  done
  exit $status
fi

for preset in "${presets[@]}"; do
  echo "=== tests: $preset ==="
  if [ "$preset" = lpc2378 ]; then
    run_ctest "build/$preset"
  else
    run_ctest "build/$preset" -LE e2e
  fi
done
if [[ " ${presets[*]} " == *" host "* ]]; then
  echo "=== tests: end to end against real peers ==="
  run_ctest build/host -L e2e "${e2e_jobs[@]}"
  arm_coverage host
fi

exit $status
