#!/usr/bin/env bash
# The strength of the fuzz harness, shown: each patch in this folder puts one fault into a scratch
# copy of the tree (never into the tree itself); fuzz_stack built from that copy with clang must
# stop within the budget (60 s) of fuzzing from the seed corpus. Prints, for each fault, whether
# and after how many seconds it was found, the harness's first line about it and the captures of
# the failed life's frames, written by living the finding once more from its file; the finding
# (its input, captures and logs) is kept in build/faults/<fault>/ of the tree.
#
# Usage: fuzz/faults/check.sh [PATCH...]   every patch here by default
#   FAULT_BUDGET=seconds (60), FAULT_SEEDS=folder to fuzz from (the tree's fuzz/corpus/stack)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
budget=${FAULT_BUDGET:-60}
seeds=$(cd "${FAULT_SEEDS:-$root/fuzz/corpus/stack}" && pwd)
patches=("$@")
[ ${#patches[@]} -eq 0 ] && patches=("$root"/fuzz/faults/*.patch)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  tree=$scratch/$name
  mkdir -p "$tree"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -
  # A patch the tree has outgrown is reported, and the other faults are still tried.
  if ! patch -d "$tree" -p1 -s <"$patch" >"$tree/patch.log" 2>&1; then
    echo "$name: the patch no longer applies:"
    cat "$tree/patch.log"
    status=1
    continue
  fi
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >"$tree/configure.log" 2>&1
  if ! cmake --build "$tree/build" --target fuzz_stack >"$tree/build.log" 2>&1; then
    echo "$name: the faulty copy does not build:"
    tail -20 "$tree/build.log"
    status=1
    continue
  fi
  mkdir -p "$tree/corpus" "$tree/found"
  start=$(date +%s.%N)
  set +e
  "$tree/build/fuzz/fuzz_stack" -max_total_time="$budget" -seed=1 -max_len=2048 \
    -dict="$root/fuzz/stack.dict" -artifact_prefix="$tree/found/" \
    "$tree/corpus" "$seeds" >"$tree/fuzz.log" 2>&1
  result=$?
  set -e
  took=$(awk -v from="$start" -v to="$(date +%s.%N)" 'BEGIN { printf "%.1f", to - from }')
  if [ $result -ne 0 ] && ls "$tree/found"/crash-* >/dev/null 2>&1; then
    cause=$(grep -m1 -E '^fuzz_stack: |^frame overrun: |ERROR: AddressSanitizer|runtime error' "$tree/fuzz.log" || true)
    printf '%s: found after %s s\n  %s\n' "$name" "$took" "$cause"
    # The finding lived once more from its file, which writes the captures of its frames.
    kept=$root/build/faults/$name
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$tree/found"/crash-* "$tree/fuzz.log" "$kept"/
    "$tree/build/fuzz/fuzz_stack" -artifact_prefix="$kept/" "$kept"/crash-* >"$kept/replay.log" 2>&1 || true
    sed -n 's/^fuzz_stack: .*: the life.s frames in /  /p' "$kept/replay.log"
  else
    printf '%s: NOT found within %s s\n' "$name" "$budget"
    status=1
  fi
done
exit $status
