#!/usr/bin/env python3
"""The peer and the judge of host_board_e2e.sh.

  host_board_peer.py ping ADDRESS       one ICMP echo whose every byte is fixed (identifier,
                                        sequence, data), so that two runs send the same request
  host_board_peer.py udp ADDRESS        one datagram to the echo port from a fixed port
  host_board_peer.py compare MAC CONSOLE_A CONSOLE_B PCAP_A PCAP_B
                                        the two consoles byte for byte, and the frames each device
                                        sent, after masking what differs between two runs by
                                        nature (see MASKED)

Every check prints "ok: ..." or "FAIL: ...".
"""
import os
import re
import socket
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from labpeer import checksum  # noqa: E402

ECHO_PORT = 20001
PEER_PORT = 40061
PING_ID, PING_SEQ, PING_DATA = 0x4842, 1, b"host=board"

# What the board's MAC adds: a frame shorter than the Ethernet minimum reaches the board padded
# to it, as it would come over a wire, while the TAP hands the host port the bytes the lab's
# kernel wrote. A received block below the minimum is compared as the wire would have carried it.
WIRE_MINIMUM = 60

# What differs between two runs of the same exchange, whatever the device: the transaction id
# the DHCP client draws from its tick count, the IP identification of every sender (the lab's
# kernel and dnsmasq draw theirs), the checksums that cover them, and the lease times dnsmasq
# counts down. In the console they stand in the DHCP, IP and UDP traces and in the hex dumps
# of the frame blocks; on the wire in the frames themselves.
MASKED = "DHCP transaction id, IPv4 identification and header checksum, UDP checksum, DHCP lease times"
TEXT_MASKS = [re.compile(p) for p in (rb"(XID=)[0-9A-F]{8}", rb"(IDENT=)[0-9A-F]{4}", rb"(HCRC=)[0-9A-F]{4}",
                                      rb"(UDPSUM=)[0-9A-F]{4}", rb"(czas dzierzawy=)[0-9A-F]{8}")]
LEASE_OPTIONS = (51, 58, 59)


def ping(address):
    body = struct.pack("!HH", PING_ID, PING_SEQ) + PING_DATA
    request = struct.pack("!BBH", 8, 0, checksum(b"\x08\x00\x00\x00" + body)) + body
    with socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP) as s:
        s.settimeout(5)
        s.sendto(request, (address, 0))
        while True:
            reply = s.recv(2048)
            icmp = reply[(reply[0] & 0x0F) * 4:]
            if icmp[0] == 0 and icmp[4:] == body:
                print(f"ok: ping {address} answered with the request's identifier, sequence and data")
                return


def udp(address):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("", PEER_PORT))
        s.settimeout(5)
        s.sendto(b"hello", (address, ECHO_PORT))
        data, _ = s.recvfrom(2048)
        verdict = "ok" if data == b"Echo: hello" else "FAIL"
        print(f"{verdict}: UDP echo from {address} ({data!r})")


def mask_frame(frame):
    """The frame with what differs by nature set to zero."""
    f = bytearray(frame)
    if len(f) < 34 or f[12:14] != b"\x08\x00":
        return bytes(f)
    ihl = (f[14] & 0x0F) * 4
    f[18:20] = b"\0\0"
    f[24:26] = b"\0\0"
    l4 = 14 + ihl
    if f[23] == 17 and len(f) >= l4 + 8:
        f[l4 + 6:l4 + 8] = b"\0\0"
        ports = struct.unpack("!HH", f[l4:l4 + 4])
        dhcp = l4 + 8
        if {67, 68} & set(ports) and len(f) >= dhcp + 240:
            f[dhcp + 4:dhcp + 8] = b"\0" * 4
            at = dhcp + 240
            while at < len(f) and f[at] != 255:
                if f[at] == 0:
                    at += 1
                    continue
                if at + 1 >= len(f):
                    break
                size = f[at + 1]
                if f[at] in LEASE_OPTIONS:
                    f[at + 2:at + 2 + size] = b"\0" * size
                at += 2 + size
    return bytes(f)


def dump_lines(octets, printed):
    """The block dump as the trace prints it: the Ethernet header's 14 octets on the first line, 16
    on each after, a space after every octet that does not end a line."""
    lines, at, width = [], 0, 14
    while at < len(octets):
        part = octets[at:at + width]
        lines.append(part.hex(" ").upper().encode() + (b" " if len(part) < width else b""))
        at += width
        width = 16
    return lines if lines else printed


def mask_console(text):
    """The console with the masked fields blanked in its trace lines and in its block dumps, and
    every received block as the wire carries it."""
    for pattern in TEXT_MASKS:
        text = pattern.sub(lambda m: m.group(1) + b"*" * (len(m.group(0)) - len(m.group(1))), text)
    lines = text.split(b"\r\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        m = re.fullmatch(rb"Dlugosc=(\d{5})", line)
        if not m:
            continue
        size = int(m.group(1))
        dump, count = [], 0
        while i < len(lines) and count < size and re.fullmatch(rb"([0-9A-F]{2} ?)+", lines[i]):
            dump.append(lines[i])
            count += len(lines[i].split())
            i += 1
        octets = bytes.fromhex(b" ".join(dump).decode())
        if lines[i - len(dump) - 2] == b"Blok odebrany z sieci:" and len(octets) < WIRE_MINIMUM:
            octets += bytes(WIRE_MINIMUM - len(octets))
            out[-1] = b"Dlugosc=%05d" % WIRE_MINIMUM
        out.extend(dump_lines(mask_frame(octets), dump))
    return b"\r\n".join(out)


def pcap_frames(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    at, frames = 24, []
    while at + 16 <= len(data):
        _, _, caplen, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        frames.append(data[at + 16:at + 16 + caplen])
        at += 16 + caplen
    return frames


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def compare(mac, console_a, console_b, pcap_a, pcap_b):
    failures = 0

    def check(what, good, detail=""):
        nonlocal failures
        print(f"{'ok' if good else 'FAIL'}: {what}")
        if not good:
            failures += 1
            if detail:
                print(detail)

    a = mask_console(open(console_a, "rb").read())
    b = mask_console(open(console_b, "rb").read())
    at = first_difference(a, b)
    check(f"the same console bytes on the host and on the board ({len(a)} bytes, {MASKED} masked)", a == b,
          f"first difference at byte {at}:\n  host:  {a[max(0, at - 80):at + 80]!r}\n  board: {b[max(0, at - 80):at + 80]!r}")
    check("the console holds the whole exchange",
          all(t in a for t in (b"Parametry przydzielone przez DHCP:", b"Ramka ARP", b"IP/ICMP",
                               b"Przyszedl pakiet UDP od IP=")))

    own = bytes.fromhex(mac.replace(":", ""))
    sent_a = [mask_frame(f) for f in pcap_frames(pcap_a) if f[6:12] == own]
    sent_b = [mask_frame(f) for f in pcap_frames(pcap_b) if f[6:12] == own]
    check(f"the device sent the same {len(sent_a)} frames on both ({len(sent_b)} on the board)", sent_a == sent_b,
          "\n".join(f"  frame {i + 1}: host {x.hex()}\n           board {y.hex()}"
                    for i, (x, y) in enumerate(zip(sent_a, sent_b)) if x != y)[:2000])
    check("every frame sent at least 64 bytes", all(len(f) >= 64 for f in sent_a + sent_b))
    return failures == 0


def main():
    what = sys.argv[1]
    if what == "ping":
        ping(sys.argv[2])
    elif what == "udp":
        udp(sys.argv[2])
    elif what == "compare":
        sys.exit(0 if compare(*sys.argv[2:7]) else 1)
    else:
        sys.exit(f"unknown command {what}")


if __name__ == "__main__":
    main()
