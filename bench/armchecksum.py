# The checksum of an image in ARM instructions per byte, on the board emulator: run from
# gdb-multiarch attached to lpc2378-emu (--offline --gdb PORT, the board held at reset), it calls
# the image's own routines over 1,500 bytes of its flash that start two bytes past a word boundary,
# as every IPv4 header and UDP segment in a frame buffer does, and counts the instructions one step
# at a time until the routine returns. The sum itself, PairSum, stands for the IP form (its fold
# and complement are a few instructions inlined into the callers); CalculateUDPChecksum is the UDP
# form with its pseudo-header. Prints "ip N" and "udp N", N the instructions per byte. Then the
# console: UART0SendString called with the five pieces of the UDP echo's report (73 bytes, as for
# a sender 192.168.1.10 on port 49152) in the local RAM, the transmitter busy from the first
# byte on and the ring taking the rest, as in a report; prints "console N", N the instructions
# per byte of the report. On the image of lwIP on the board (bench/lwip/board) the same over
# lwIP's inet_chksum and inet_chksum_pseudo (a pbuf of the 1,500 bytes in the RAM).
import struct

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
# lwIP: a pbuf (next, payload, tot_len, len, type, flags, ref, interface) and the two addresses in
# the RAM, the fifth argument (the destination) on the stack.
PBUF = 0x40006800
SOURCE = PBUF + 16
DESTINATION = PBUF + 20
LWIP_ROUTINES = {
    "ip": ("inet_chksum", [DATA, SIZE]),
    "udp": ("inet_chksum_pseudo", [PBUF, 17, SIZE, SOURCE]),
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


TEXT = 0x40006000         # local RAM, below the stack
REPORT = [b"\r\nPrzyszedl pakiet UDP od IP=", b"192.168.1.10", b", port=", b"49152", b" odeslano te echo.\r\n"]
SEND_STRING = "'UART0SendString(unsigned char const*)'"

gdb.execute("set language c++")
try:
    gdb.parse_and_eval("&inet_chksum")
    ROUTINES = LWIP_ROUTINES
    memory = gdb.selected_inferior()
    memory.write_memory(PBUF, struct.pack("<IIHHBBBB", 0, DATA, SIZE, SIZE, 0, 0, 1, 0))
    memory.write_memory(SOURCE, bytes([192, 168, 1, 10, 192, 168, 1, 2]))
    memory.write_memory(STACK, struct.pack("<I", DESTINATION))
except gdb.error:
    pass
# The addresses first, while the board is still at reset.
ADDRESSES = {name: int(gdb.parse_and_eval("(unsigned int) &%s" % routine)) for name, (routine, _) in ROUTINES.items()}
for name, (_, arguments) in ROUTINES.items():
    print("%s %.2f" % (name, count(ADDRESSES[name], arguments) / SIZE))

send = int(gdb.parse_and_eval("(unsigned int) &%s" % SEND_STRING))
steps = 0
for piece in REPORT:
    gdb.selected_inferior().write_memory(TEXT, piece + b"\0")
    steps += count(send, [TEXT])
print("console %.2f" % (steps / sum(len(piece) for piece in REPORT)))
