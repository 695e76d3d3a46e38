#!/usr/bin/env python3
"""The two-task image on the emulated board, offline for 50 ms of virtual time with --gpio-trace.

The trace must show the two tasks' patterns on P2.0-7 alternating, task A's first, one switch a
Timer0 tick (1 ms) on a fixed grid; the run ends at --stop-after with exit 0, and the only other
thing on standard error is the single SWI both tasks yield with, reported once, in System mode,
Thumb where the tasks are.

    twotask_trace.py EMULATOR IMAGE arm|thumb      (IMAGE empty: no ARM toolchain, skipped)
"""
import re
import subprocess
import sys

RUN_SECONDS = 0.05
TICK = 0.001
# A switch comes after the tick's IRQ, the end of the task's wait loop (3 instructions) and the
# SWI; the loop is the only part whose length varies, some 6 us at the 4 MHz clock with the memory
# accelerator off as reset leaves it (every fetch from the flash waits its 7 clocks: about 8.6
# cycles an instruction). Allow a few times that, far below the tick.
JITTER = 15e-6
# From the tick to the next task's pattern: the IRQ handler, the SWI and the switch, some 40
# instructions.
LATENCY = 100e-6
# Between a task's FIO2CLR and its FIO2SET the pins pass through a mix of both patterns.
TRANSIENT = 15e-6
PATTERN_A, PATTERN_B = 0x55, 0xAA

GPIO = re.compile(r"gpio (\d+\.\d{9}) P(\d)\.(\d+) ([01])$")
SWI = re.compile(r"lpc2378-emu: software interrupt at 0x([0-9A-F]{8})( \(Thumb\))? in (\w+) mode, "
                 r"taken at 0x08 \(reported once\)$")


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def settled_states(changes):
    """(time, P2.0-7 as a byte) after each group of changes made at one time."""
    level = 0xFF  # inputs after reset read 1
    states = []
    for time, bit, high in changes:
        level = (level | (1 << bit)) if high else (level & ~(1 << bit))
        if states and states[-1][0] == time:
            states[-1] = (time, level)
        else:
            states.append((time, level))
    return states


def main():
    emulator, image, variant = sys.argv[1:4]
    if not image:
        print("SKIP: arm-none-eabi-gcc was not found when the build was configured, so the two-task "
              "image was not built (scripts/install-deps.sh arm installs it; configure again)")
        return 77
    run = subprocess.run([emulator, image, "--offline", "--gpio-trace", "--stop-after", str(RUN_SECONDS)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=60)
    lines = run.stderr.splitlines()
    if run.returncode != 0:
        fail("exit %d, not 0:\n%s" % (run.returncode, "\n".join(lines[-20:])))

    changes, swis = [], set()
    for line in lines:
        m = GPIO.match(line)
        if m:
            if m.group(2) != "2" or int(m.group(3)) > 7:
                fail("a pin other than P2.0-7 changed: " + line)
            changes.append((float(m.group(1)), int(m.group(3)), m.group(4) == "1"))
            continue
        m = SWI.match(line)
        if not m:
            fail("unexpected report: " + line)
        swis.add((m.group(1), m.group(2) is not None, m.group(3)))
    if len(swis) != 1:
        fail("expected the one yield SWI of both tasks, got %s" % sorted(swis))
    (_, thumb, mode), = swis
    if thumb != (variant == "thumb") or mode != "System":
        fail("the SWI was reported %s in %s mode" % ("in Thumb" if thumb else "in ARM", mode))
    if any(b[0] < a[0] for a, b in zip(changes, changes[1:])):
        fail("the trace's times go back")

    states = settled_states(changes)
    first = next((i for i, (_, level) in enumerate(states) if level in (PATTERN_A, PATTERN_B)), None)
    if first is None:
        fail("no task pattern on P2.0-7: %s" % states[:8])
    patterns = []
    for i in range(first, len(states)):
        time, level = states[i]
        if level in (PATTERN_A, PATTERN_B):
            patterns.append((time, level))
        elif i + 1 == len(states) or states[i + 1][0] - time > TRANSIENT:
            fail("P2.0-7 held 0x%02X at %.9f, neither task's pattern" % (level, time))
    for n, (time, level) in enumerate(patterns):
        expected = PATTERN_A if n % 2 == 0 else PATTERN_B
        if level != expected:
            fail("pattern %d at %.9f is 0x%02X, not 0x%02X: the tasks do not alternate" % (n, time, level, expected))

    # The timer starts just before task A first drives its pattern; each tick then switches.
    start, switches = patterns[0][0], [t for t, _ in patterns[1:]]
    if not switches:
        fail("task A never yielded to task B")
    if not 0 <= switches[0] - start - TICK <= LATENCY:
        fail("the first switch at %.9f is not one tick after task A's first pattern at %.9f"
             % (switches[0], start))
    worst = 0.0
    for k, time in enumerate(switches):
        off = abs(time - (switches[0] + k * TICK))
        if off > JITTER:
            fail("switch %d at %.9f is %.1f us off the tick's grid from the first switch at %.9f"
                 % (k + 1, time, off * 1e6, switches[0]))
        worst = max(worst, off)
    if RUN_SECONDS - switches[-1] > TICK + JITTER:
        fail("the switches stopped at %.9f, %d of them" % (switches[-1], len(switches)))
    print("%d switches a tick apart from %.9f, at most %.1f us off the grid"
          % (len(switches), switches[0], worst * 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
