#!/usr/bin/env bash
# A real gdb-multiarch against the emulated board, in batch mode: the board waits at reset, GDB
# breaks at main, continues to it, reads registers and memory, steps one instruction and kills
# the board. Usage: gdb_session.sh EMULATOR IMAGE.elf   Exit 77 (skipped) without the image.
set -u
EMULATOR=$1
IMAGE=$2
[ -f "$IMAGE" ] || { echo "skipped: no $IMAGE (build the lpc2378 preset first)"; exit 77; }
command -v gdb-multiarch >/dev/null || { echo "FAIL: gdb-multiarch is not installed (scripts/install-deps.sh host)"; exit 1; }

WORK=$(mktemp -d -t emu-gdb.XXXXXX)
BOARD_PID=""
cleanup() {
  [ -z "$BOARD_PID" ] || kill "$BOARD_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
FAILURES=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILURES=$((FAILURES + 1)); fi
}

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$EMULATOR" "$IMAGE" --offline --gdb "$PORT" >"$WORK/console" 2>"$WORK/stderr" &
BOARD_PID=$!
for _ in $(seq 1 100); do
  grep -q "waiting for GDB" "$WORK/stderr" && break
  sleep 0.05
done

MAIN=$(arm-none-eabi-nm "$IMAGE" 2>/dev/null | awk '$3 == "main" { print $1 }')
timeout 60 gdb-multiarch -batch -nx "$IMAGE" \
  -ex "target remote 127.0.0.1:$PORT" \
  -ex 'break main' -ex 'continue' \
  -ex 'printf "at pc=%#x cpsr=%#x sp=%#x\n", $pc, $cpsr, $sp' \
  -ex 'printf "word at pc: %#x\n", *(unsigned int*)$pc' \
  -ex 'stepi' \
  -ex 'printf "stepped pc=%#x\n", $pc' \
  -ex 'kill' >"$WORK/gdb" 2>&1
cat "$WORK/gdb"
wait "$BOARD_PID"
status=$?
BOARD_PID=""

AT=$(sed -n 's/^at pc=\(0x[0-9a-f]*\).*/\1/p' "$WORK/gdb")
check "breakpoint at main reached" grep -Eq "^Breakpoint 1, (0x[0-9a-f]+ in )?main \(\)" "$WORK/gdb"
check "stopped inside main (main at 0x${MAIN:-?}, stopped at ${AT:-none})" \
  python3 -c "import sys; sys.exit(not 0 <= int('${AT:-0x0}', 16) - int('${MAIN:-0}', 16) < 16)"
check "main runs in User mode with IRQ enabled" grep -qE "cpsr=0x[0-9a-f]*10 " "$WORK/gdb"
check "the stack pointer is in the local RAM" grep -qE "sp=0x4000[0-7][0-9a-f]{3}$" "$WORK/gdb"
check "memory at the pc read back" grep -qE "^word at pc: 0x[0-9a-f]{8}$" "$WORK/gdb"
check "stepi moves on by one instruction" \
  python3 -c "import re, sys; t = open('$WORK/gdb').read(); a = int(re.search(r'at pc=(0x[0-9a-f]+)', t).group(1), 16); b = int(re.search(r'stepped pc=(0x[0-9a-f]+)', t).group(1), 16); sys.exit(b != a + 4)"
check "nothing printed before main's first call" [ ! -s "$WORK/console" ]
check "the board ends when GDB kills it (status $status)" [ "$status" -eq 0 ]
echo "gdb session: $FAILURES failed"
[ "$FAILURES" -eq 0 ]
