# Where a frame's ARM instructions go, function by function: run from gdb-multiarch attached to
# lpc2378-emu (--gdb PORT) by bench/armprofile.sh. The board runs until the EMAC driver takes a
# frame of a kind not yet seen out of its receive ring (TakeReceivedFrame, the same driver in this
# stack's images and in lwIP's board image): an ARP request, an ICMP echo request, a UDP datagram
# to port 20001. From there it is stepped one instruction at a time until the driver's
# EMACSendFrame, called with the reply, returns (the board's --stats count to its transmit
# produce, a few instructions before), every instruction counted to the function it belongs to
# (the innermost one, inlined or not). Prints, per kind, the total and the functions with their
# instructions, most first.
import struct

import gdb

KINDS = ("ARP request", "ICMP echo", "UDP echo")
RX_BUFFERS = 0x7FE00088   # the driver's receive buffers in the Ethernet RAM, 1536 bytes each
BUFFER_SIZE = 1536


def frame_kind(index):
    data = bytes(gdb.selected_inferior().read_memory(RX_BUFFERS + index * BUFFER_SIZE, 40))
    ether_type = struct.unpack(">H", data[12:14])[0]
    if ether_type == 0x0806 and data[21] == 1:
        return "ARP request"
    if ether_type == 0x0800 and data[23] == 1 and data[34] == 8:
        return "ICMP echo"
    if ether_type == 0x0800 and data[23] == 17 and struct.unpack(">H", data[36:38])[0] == 20001:
        return "UDP echo"
    return None


class Arrival(gdb.Breakpoint):
    def __init__(self, location):
        super().__init__(location, internal=True)
        self.kind = None
        self.seen = set()

    def stop(self):
        kind = frame_kind(int(gdb.parse_and_eval("$r0")))
        if kind is None or kind in self.seen:
            return False
        self.kind = kind
        self.seen.add(kind)
        return True


names = {}


def function_at(pc):
    if pc not in names:
        name = "?"
        try:
            block = gdb.block_for_pc(pc)
            while block is not None and block.function is None:
                block = block.superblock
            if block is not None:
                name = block.function.print_name
        except RuntimeError:
            pass
        names[pc] = name
    return names[pc]


gdb.execute("set language c++")
gdb.execute("set pagination off")
# At the first instruction, where r0 still holds the ring index.
entry = int(gdb.parse_and_eval("(unsigned int) &'(anonymous namespace)::TakeReceivedFrame(unsigned long)'"))
arrival = Arrival("*%d" % entry)
send = int(gdb.parse_and_eval("(unsigned int) &'EMACSendFrame(OSFrameRecT*)'"))
profiles = {}
while len(profiles) < len(KINDS):
    gdb.execute("continue")
    kind = arrival.kind
    back = None
    counts = {}
    steps = 0
    while True:
        pc = int(gdb.parse_and_eval("$pc")) & 0xFFFFFFFF
        if pc == back:
            break
        if pc == send and back is None:
            back = int(gdb.parse_and_eval("$lr")) & 0xFFFFFFFF
        name = function_at(pc)
        counts[name] = counts.get(name, 0) + 1
        gdb.execute("stepi", to_string=True)
        steps += 1
        if steps > 2000000:
            raise gdb.GdbError("the frame's work did not end")
    profiles[kind] = (steps, counts)
    print("profiled %s: %d instructions" % (kind, steps), flush=True)

for kind in KINDS:
    steps, counts = profiles[kind]
    print("%s: %d instructions from the take out of the ring to the reply's send" % (kind, steps))
    for name, n in sorted(counts.items(), key=lambda item: -item[1]):
        print("  %6d  %s" % (n, name))
