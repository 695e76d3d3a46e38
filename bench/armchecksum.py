# The checksum of an image in ARM instructions per byte, on the board emulator: run from
# gdb-multiarch attached to lpc2378-emu (--offline --gdb PORT, the board held at reset), it calls
# the image's own routines over 1,500 bytes of its flash that start two bytes past a word boundary,
# as every IPv4 header and UDP segment in a frame buffer does, and counts the instructions one step
# at a time until the routine returns. The sum itself, PairSum, stands for the IP form (its fold
# and complement are a few instructions inlined into the callers); CalculateUDPChecksum is the UDP
# form with its pseudo-header. Prints "ip N" and "udp N", N the instructions per byte.
import gdb

SIZE = 1500
DATA = 0x102              # flash, two bytes past a word boundary
STACK = 0x40007F00        # near the top of the local RAM
RETURN = 0x7FFC           # in flash, never reached by the routines: the step loop stops there
ROUTINES = {
    "ip": ("'(anonymous namespace)::PairSum(unsigned char const*, unsigned long)'", [DATA, SIZE]),
    "udp": ("'CalculateUDPChecksum(unsigned long, unsigned long, void const*, unsigned short)'",
            [0xC0A8010A, 0xC0A80102, DATA, SIZE]),
}


def count(routine, arguments):
    gdb.execute("set $sp = %d" % STACK)
    for register, value in enumerate(arguments):
        gdb.execute("set $r%d = %d" % (register, value))
    gdb.execute("set $lr = %d" % RETURN)
    gdb.execute("set $pc = %d" % routine)
    # Read back from the board: stopped where nothing is known of the code (at RETURN), the
    # debugger would answer from what it last read.
    gdb.execute("maintenance flush register-cache")
    steps = 0
    while int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFF != RETURN:
        gdb.execute("stepi", to_string=True)
        steps += 1
        if steps > 100 * SIZE:
            raise gdb.GdbError("%s did not return" % routine)
    return steps


gdb.execute("set language c++")
# The addresses first, while the board is still at reset.
ADDRESSES = {name: int(gdb.parse_and_eval("(unsigned int) &%s" % routine)) for name, (routine, _) in ROUTINES.items()}
for name, (_, arguments) in ROUTINES.items():
    print("%s %.2f" % (name, count(ADDRESSES[name], arguments) / SIZE))
