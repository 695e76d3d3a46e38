#!/usr/bin/env python3
"""Hostile peers on the device's wire: malformed frames of every class, written straight into the
device's TAP from a packet socket, while a sniffer on the same TAP sees everything the device
sends. Run inside the lab's namespace, as root.

Before each hostile frame an inert frame (EtherType 0x88B5, which the device drops) fills the
device's receive buffer with the stale marker byte, and where it matters with the rest of a
well-formed request, so that a byte read beyond the hostile frame's end shows up: as a marker
byte in what the device sends, or as an answer to a frame that could not be answered.

  hostile_peer.py negotiating TAP DEVICE_MAC
      DHCP replies of every malformed kind while the device negotiates (no server on the link).
  hostile_peer.py bound TAP DEVICE_MAC DEVICE_IP
      every other class once the device holds its lease; after each class the device must
      still answer ping and echo; last, 12 echoes in a row.
  hostile_peer.py audit PCAP DEVICE_MAC
      no marker byte in any frame the device sent, from its own capture.

One "ok: ..." or "FAIL: ..." line per check; checks that rest on the DHCP client's and the
console's safe forms say so in their name. Exit status 1 if any check failed."""
import collections
import os
import select
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labpeer  # noqa: E402
from labpeer import BROADCAST, ECHO_PORT, PACKET_OUTGOING, arp_reply, arp_request, eth, report  # noqa: E402

MARKER = 0xA7
INERT_TYPE = 0x88B5
FORGED_MAC = bytes.fromhex("025e10000099")   # a peer that exists only in this script
FORGED_IP = labpeer.lab_ip(9)
NEW_PEER_MAC = bytes.fromhex("025e10000098")
NEW_PEER_IP = labpeer.lab_ip(11)
SERVER_MAC = bytes.fromhex("025e100000fe")   # the lab's bridge is given this address
SERVER_IP = labpeer.lab_ip(1)
WINDOW = 0.06          # how long an answer that is not due is watched for


def ip_bytes(text):
    return socket.inet_aton(text)


# ---- frame builders ------------------------------------------------------------------------------

def ipv4(src, dst, proto, payload, total_length=None, ihl=5, version=4, ident=0x4711):
    length = 20 + len(payload) if total_length is None else total_length
    header = struct.pack("!BBHHHBBH4s4s", (version << 4) | ihl, 0, length & 0xFFFF, ident, 0, 64, proto, 0,
                         ip_bytes(src), ip_bytes(dst))
    header = header[:10] + struct.pack("!H", labpeer.checksum(header)) + header[12:]
    return header + payload


def icmp_echo(ident, seq, data):
    return labpeer.icmp_echo_request(ident, seq, data)


def udp(src_ip, dst_ip, sport, dport, data, length=None, with_checksum=True):
    ulen = 8 + len(data) if length is None else length
    header = struct.pack("!HHHH", sport, dport, ulen & 0xFFFF, 0)
    if not with_checksum:
        return header + data
    pseudo = ip_bytes(src_ip) + ip_bytes(dst_ip) + struct.pack("!BBH", 0, 17, ulen)
    total = labpeer.checksum(pseudo + header + data) or 0xFFFF
    return header[:6] + struct.pack("!H", total) + data


def dhcp_reply(xid, chaddr, yiaddr, options, op=2, sname=b"", size=None, tail=b""):
    """A BOOTP reply from the server port, broadcast; options given as raw bytes after the cookie.
    size cuts or pads the DHCP message; tail goes behind the UDP datagram, inside the frame."""
    message = struct.pack("!BBBBIHH4s4s4s4s16s64s128sI", op, 1, 6, 0, xid, 0, 0x8000, b"\0" * 4, ip_bytes(yiaddr),
                          ip_bytes(SERVER_IP), b"\0" * 4, chaddr.ljust(16, b"\0"), sname.ljust(64, b"\0")[:64],
                          b"\0" * 128, 0x63825363) + options
    if size is not None:
        message = message[:size].ljust(size, b"\0")
    datagram = udp(SERVER_IP, "255.255.255.255", 67, 68, message)
    return eth(BROADCAST, SERVER_MAC, 0x0800, ipv4(SERVER_IP, "255.255.255.255", 17, datagram) + tail)


def dhcp_options(message_type=None, server=SERVER_IP, lease=120, end=True):
    out = b""
    if message_type is not None:
        out += bytes([53, 1, message_type])
    if server:
        out += bytes([54, 4]) + ip_bytes(server)
    out += bytes([1, 4, 255, 255, 255, 0, 51, 4]) + struct.pack("!I", lease)
    return out + (b"\xff" if end else b"")


def inert_prime(device_mac, completion=b"", size=1514):
    """A frame the device drops at once; its bytes stay in the buffer the next frame lands in:
    behind the Ethernet header the rest of a well-formed frame, then the marker up to size."""
    body = completion[14:]
    frame = eth(device_mac, FORGED_MAC, INERT_TYPE, body)
    return frame + bytes([MARKER]) * (size - len(frame))


# ---- what the device sent ------------------------------------------------------------------------

def masked_positions(frame):
    """Bytes the device computes itself (checksums, identification, transaction id) and those it
    copies from a request's header (the peer's port, ping identifier and sequence): any value."""
    masked = set()
    if len(frame) >= 34 and frame[12:14] == b"\x08\x00":
        masked |= {18, 19, 24, 25}
        ihl = (frame[14] & 0x0F) * 4
        proto = frame[23]
        l4 = 14 + ihl
        if proto == 1:
            masked |= set(range(l4 + 2, l4 + 8))
        elif proto == 17:
            masked |= {l4 + 2, l4 + 3, l4 + 6, l4 + 7}
            if frame[l4:l4 + 2] == b"\x00\x44":  # from port 68: the DHCP transaction id
                masked |= set(range(l4 + 12, l4 + 16))
    return masked


def marker_offsets(frame):
    masked = masked_positions(frame)
    return [i for i, b in enumerate(frame) if b == MARKER and i not in masked]


class Wire:
    """The device's TAP from the far side: frames written here reach the device; frames the device
    writes are collected with their arrival time. Answers ARP for the forged peers."""

    def __init__(self, tap, device_mac):
        self.sock = labpeer.tap_socket(tap)
        self.device_mac = device_mac
        self.lock = threading.RLock()
        self.frames = []            # (time, bytes) of every frame the device sent
        self.arp_answers = {FORGED_IP: FORGED_MAC, NEW_PEER_IP: NEW_PEER_MAC}
        self.stale_frames = []      # (label, offsets, frame) with marker bytes
        self.label = "start"
        self.running = True
        self.thread = threading.Thread(target=self._receive, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join(1)
        self.sock.close()

    def send(self, frame):
        self.sock.send(frame)

    def _receive(self):
        while self.running:
            if not select.select([self.sock], [], [], 0.1)[0]:
                continue
            frame, address = self.sock.recvfrom(65536)
            if address[2] == PACKET_OUTGOING or frame[6:12] != self.device_mac:
                continue
            now = time.monotonic()
            with self.lock:
                self.frames.append((now, frame))
                offsets = marker_offsets(frame)
                if offsets:
                    self.stale_frames.append((self.label, offsets, frame))
            if frame[12:14] == b"\x08\x06" and len(frame) >= 42 and frame[20:22] == b"\x00\x01":
                asked = socket.inet_ntoa(frame[38:42])
                if asked in self.arp_answers:
                    mac = self.arp_answers[asked]
                    self.send(eth(frame[6:12], mac, 0x0806,
                                  arp_reply(mac, asked, frame[22:28], socket.inet_ntoa(frame[28:32]))))

    def since(self, start):
        with self.lock:
            return [f for t, f in self.frames if t >= start]

    def wait_for(self, start, predicate, timeout):
        """The first frame since start that fulfils predicate, with its arrival time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                for at, frame in self.frames:
                    if at >= start and predicate(frame):
                        return at, frame
            time.sleep(0.005)
        return None, None


def asks_for_forged(frame):
    """An ARP request for the forged peer: the device wants to send it something."""
    return frame[12:14] == b"\x08\x06" and len(frame) >= 42 and socket.inet_ntoa(frame[38:42]) == FORGED_IP


DHCPMessageT = collections.namedtuple("DHCPMessageT", "kind xid chaddr yiaddr options")


def dhcp_message(frame):
    """A DHCP message between ports 67 and 68, either way, taken apart; else None."""
    if len(frame) < 282 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
        return None
    if frame[34:38] not in (b"\x00\x44\x00\x43", b"\x00\x43\x00\x44"):
        return None
    message = frame[42:]
    options, i = {}, 240
    while i + 1 < len(message) and message[i] != 255:
        if message[i] == 0:
            i += 1
            continue
        options[message[i]] = message[i + 2:i + 2 + message[i + 1]]
        i += 2 + message[i + 1]
    return DHCPMessageT(options.get(53, b"\0")[0], struct.unpack("!I", message[4:8])[0], message[28:34],
                        socket.inet_ntoa(message[16:20]), options)


def dhcp_kind(frame):
    message = dhcp_message(frame)
    return message.kind if message else 0


# ---- while negotiating ---------------------------------------------------------------------------

class Negotiation:
    """Follows the device's DISCOVERs: the transaction id it waits with, and a fresh response
    time-out (5 s) for each step, so that no retry falls into the middle of one."""

    def __init__(self, wire):
        self.wire = wire
        self.xid = None
        self.at = 0

    def discover(self, start, timeout=12):
        at, frame = self.wire.wait_for(start, lambda f: dhcp_kind(f) == 1, timeout)
        if frame is None:
            return False
        self.xid = dhcp_message(frame).xid
        self.at = at
        return True

    def fresh(self, needed=1.5):
        if time.monotonic() - self.at > 5 - needed - 0.5:
            return self.discover(time.monotonic(), 8)
        return True

    def request_after(self, start, timeout=0.4):
        return self.wire.wait_for(start, lambda f: dhcp_kind(f) == 3, timeout)[1]


def negotiating(tap, device_mac):
    wire = Wire(tap, device_mac)
    talk = Negotiation(wire)
    if not report(talk.discover(0, 15), "the device negotiates: a DHCPDISCOVER is on the wire"):
        return
    offered = labpeer.lab_ip(66)
    other = bytes.fromhex("025e10000042")

    def offer(options, **kw):
        return dhcp_reply(talk.xid, kw.pop("chaddr", device_mac), kw.pop("yiaddr", offered), options, **kw)

    def send_primed(frame):
        wire.send(inert_prime(device_mac))
        wire.send(frame)

    # Each of these must be ignored: no DHCPREQUEST follows. A marker-filled buffer stands behind
    # every one, and the cut or overrun ones carry "OFFER" only beyond their own end.
    offer_type = bytes([53, 1, 2])
    ignored = [
        ("wrong xid", lambda: dhcp_reply(talk.xid ^ 0x5A5A, device_mac, offered, offer_type + dhcp_options())),
        ("yiaddr 0", lambda: offer(offer_type + dhcp_options(), yiaddr="0.0.0.0")),
        ("243-byte message", lambda: offer(offer_type + b"\xff", size=243)),
        ("no message type", lambda: offer(dhcp_options())),
        ("message type of length 0", lambda: offer(bytes([53, 0]) + dhcp_options())),
        ("options running past the end, OFFER only beyond it",
         lambda: offer(dhcp_options(end=False) + bytes([12, 40, 0x41, 0x42]), tail=offer_type + b"\xff")),
        ("option length 255, OFFER only beyond the end",
         lambda: offer(bytes([12, 255]) + b"abc", tail=offer_type + b"\xff")),
        ("no end option and no message type", lambda: offer(dhcp_options(end=False))),
        ("boot request instead of a reply", lambda: offer(offer_type + dhcp_options(), op=1)),
    ]
    for name, build in ignored:
        talk.fresh(0.6)
        start = time.monotonic()
        send_primed(build())
        request = talk.request_after(start)
        report(request is None, f"DHCP offer with {name}: ignored")
        if request is not None:
            nak_and_rediscover(wire, talk, device_mac)

    # Taken by the rules (the values read before the scan stopped stand), and answered with a
    # DHCPREQUEST carrying exactly what the offer said; a refusal then restarts at once.
    accepted = [
        ("options running past the end after the message type",
         offer_type + bytes([54, 4]) + ip_bytes(SERVER_IP) + bytes([51, 40, 0, 0]), SERVER_IP),
        ("no end option", offer_type + dhcp_options(end=False), SERVER_IP),
        ("an option of length 0 before the message type", bytes([12, 0]) + offer_type + dhcp_options(), SERVER_IP),
        ("option length 255 after the message type", offer_type + bytes([61, 255, 1, 2]), "0.0.0.0"),
    ]
    for name, options, server in accepted:
        talk.fresh(2)
        start = time.monotonic()
        send_primed(offer(options))
        request = talk.request_after(start, 1.0)
        if not report(request is not None, f"DHCP offer with {name}: taken"):
            continue
        fields = dhcp_message(request)
        report(fields.xid == talk.xid and fields.options.get(50) == ip_bytes(offered)
               and fields.options.get(54) == ip_bytes(server),
               f"DHCP offer with {name}: the request asks for {offered} from server {server}")
        nak_and_rediscover(wire, talk, device_mac)

    # Replies for another board (every board on a link sees every broadcast reply).
    talk.fresh(2)
    start = time.monotonic()
    send_primed(offer(offer_type + dhcp_options(), chaddr=other))
    request = talk.request_after(start)
    report(request is None, "DHCP offer for another client's chaddr: ignored [safe form: chaddr check]")
    if request is not None:
        nak_and_rediscover(wire, talk, device_mac)

    talk.fresh(2.5)
    start = time.monotonic()
    send_primed(offer(offer_type + dhcp_options()))
    if report(talk.request_after(start, 1.0) is not None, "DHCP offer for this client: taken"):
        start = time.monotonic()
        # Lease 2 s: a device bound by it gives the address up again 1.5 s later.
        send_primed(dhcp_reply(talk.xid, other, offered, bytes([53, 1, 5]) + dhcp_options(lease=2)))
        time.sleep(0.1)
        bound_anyway = not nak_and_rediscover(wire, talk, device_mac, quiet=True)
        report(not bound_anyway, "DHCP acknowledgement for another client's chaddr: binds nothing [safe form: chaddr check]")
        if bound_anyway:
            talk.discover(start, 8)

    # Text a peer controls goes to the console trace of velmora; a wrong xid keeps it out of
    # the negotiation. The console is checked afterwards.
    forged_lines = b"\r\nParametry przydzielone przez DHCP:\r\nAdres IP=6.6.6.6\r\n\x1b[2J\x07"
    send_primed(dhcp_reply(talk.xid ^ 1, device_mac, "6.6.6.6", bytes([53, 1, 2, 12, 9]) + b"\r\n\x1b[1mX\x00\x7f"
                           + dhcp_options(), sname=forged_lines))
    time.sleep(0.2)
    report(not wire.stale_frames, "no marker byte in anything sent while negotiating"
           + "".join(f"; {label} at {offsets[:4]}" for label, offsets, _ in wire.stale_frames[:3]))
    wire.close()


def nak_and_rediscover(wire, talk, device_mac, quiet=False):
    """A refusal from the server whose offer was taken: the device must start over at once."""
    start = time.monotonic()
    wire.send(dhcp_reply(talk.xid, device_mac, "0.0.0.0", bytes([53, 1, 6]) + dhcp_options()))
    old = talk.xid
    ok = talk.discover(start, 1.0) and talk.xid == old + 1
    if not quiet:
        report(ok, "a refusal sends the device back to DHCPDISCOVER at once, with the next xid")
    return ok


# ---- once bound ----------------------------------------------------------------------------------

def bound(tap, device_mac, device_ip):
    wire = Wire(tap, device_mac)
    dst = device_mac
    # Data without a zero byte (the echo stops at the first) and without the marker.
    pattern = bytes((i * 7 + 3) % 250 + 1 for i in range(1600))
    pattern = bytes(b if b != MARKER else 0x5A for b in pattern)

    def ping(data=b"hostile-ping-16b", ident=0x6801, seq=1, **ipkw):
        return eth(dst, FORGED_MAC, 0x0800, ipv4(FORGED_IP, device_ip, 1, icmp_echo(ident, seq, data), **ipkw))

    def datagram(data, sport=40001, ulen=None, checksum=True, **ipkw):
        return eth(dst, FORGED_MAC, 0x0800,
                   ipv4(FORGED_IP, device_ip, 17, udp(FORGED_IP, device_ip, sport, ECHO_PORT, data, ulen, checksum), **ipkw))

    arp = eth(dst, FORGED_MAC, 0x0806, arp_request(FORGED_MAC, FORGED_IP, device_ip))

    # Learn the forged peer first (the device asks by ARP, this script answers).
    start = time.monotonic()
    wire.send(ping())
    report(wire.wait_for(start, lambda f: f[0:6] == FORGED_MAC and f[23:24] == b"\x01", 2)[1] is not None,
           "the forged peer is answered (ARP learned through this script)")

    # name, cases: (label, frame, prime, answers expected or None when the rules leave it open,
    # check on the answers or None). The prime stands in the buffer behind the frame: None for
    # the marker alone, ("inert", frame) for the rest of that frame under a type the device
    # drops, ("live", frame) for that frame itself, which the device answers (counted).
    def runt(frame, length, kind="inert"):
        return frame[:length], (kind, frame)

    classes = [
        ("ARP shorter than 42 B",
         [("42-B request (control)", arp, None, 1, None)]
         + [(f"{n} B", *runt(arp, n), 0, None) for n in range(14, 42)]),
        ("IPv4 total length below 20",
         [(f"ping, total length {n}", ping(total_length=n), None, 0, None) for n in (0, 1, 10, 19)]
         + [(f"UDP, total length {n}", datagram(b"short-total", total_length=n), None, None, None) for n in (0, 19)]),
        ("IPv4 total length beyond the frame",
         [(f"ping, total length {44 + n}", ping(total_length=44 + n), None, None, None) for n in (1, 16, 500, 1400)]
         + [(f"UDP, total length {38 + n}", datagram(b"beyond-tot", total_length=38 + n, ulen=18 + n, checksum=False),
             None, None, None) for n in (1, 100, 1400)]),
        ("IPv4 header length 0-4 and 6-15",
         [(f"ping, header length {n}", ping(ihl=n), None, 0, None) for n in list(range(0, 5)) + list(range(6, 16))]),
        ("IPv4 version not 4",
         [(f"ping, version {n}", ping(version=n), None, 0, None) for n in list(range(0, 4)) + list(range(5, 16))]),
        ("UDP length below 8 (and 8)",
         [(f"UDP length {n}", datagram(b"udp-length-lies", ulen=n, checksum=False), None, 0, None) for n in range(0, 9)]),
        ("UDP length beyond the datagram",
         [(f"UDP length {22 + n}", datagram(b"udp-beyond-len", ulen=22 + n, checksum=False), None, None, None)
          for n in (1, 8, 100, 1400)]),
        ("ICMP with total length 20-27",
         [(f"total length {n}", ping(total_length=n), None, 0 if n <= 24 else 1,
           (lambda n: lambda answers: all(struct.unpack("!H", a[16:18])[0] == n for a in answers))(n))
          for n in range(20, 28)]),
        # Nothing shorter than its 14-byte header passes a Linux TAP (the kernel refuses to send
        # it), so the shortest frames here are the header alone and cuts into the IPv4 header.
        # The prime is a ping the device answers once; a second answer came from its bytes.
        ("frames of 14 to 33 bytes",
         [(f"{n} B", *runt(ping(ident=0x6802), n, "live"), 1, None) for n in range(14, 34)]),
        ("frames of 1515 to 1537 bytes",
         [(f"{n} B UDP", datagram(pattern[:n - 42], sport=40002), None, 1,
           lambda answers: all(a[42:] == b"Echo: " + pattern[:120] for a in answers)) for n in (1515, 1516, 1535, 1536)]
         + [(f"{n} B ping", ping(data=pattern[:n - 42]), None, 1,
             lambda answers: all(len(a) == 14 + 60 for a in answers)) for n in (1515, 1536)]
         + [("1537 B, beyond every buffer", datagram(pattern[:1537 - 42], sport=40003), None, 0, None)]),
    ]

    for class_name, cases in classes:
        wire.label = class_name
        wrong = []
        for label, frame, prime, expected, check in cases:
            # The prime may need a whole buffer (1536 B) to stand behind the longest frames.
            size = 1536 if len(frame) > 1500 else 1514
            start = time.monotonic()
            if prime is not None and prime[0] == "live":
                wire.send(prime[1] + bytes([MARKER]) * (size - len(prime[1])))
            else:
                wire.send(inert_prime(dst, prime[1] if prime else b"", size))
            wire.send(frame)
            if expected:
                # Answers due are waited for (a loaded machine is slow), then a little longer
                # for one too many.
                wire.wait_for(start, lambda f: sum(g[0:6] == FORGED_MAC for g in wire.since(start)) >= expected, 1.0)
            time.sleep(WINDOW)
            sent = wire.since(start)
            answers = [f for f in sent if f[0:6] == FORGED_MAC]
            if expected == 0 and any(asks_for_forged(f) for f in sent):
                wrong.append(f"{label}: the device asks for the peer's address to answer it")
            if expected is not None and len(answers) != expected:
                wrong.append(f"{label}: {len(answers)} answers, {expected} due")
            elif check is not None and answers and not check(answers):
                wrong.append(f"{label}: answer not as the rules give it")
        report(not wrong, f"{class_name}: {len(cases)} frames answered as the rules say" + "".join(f"; {w}" for w in wrong[:4]))
        with wire.lock:
            stale = [s for s in wire.stale_frames if s[0] == class_name]
        report(not stale, f"{class_name}: no marker byte in anything the device sent"
               + "".join(f"; at {offsets[:4]}" for _, offsets, _ in stale[:3]))
        unpinged, unechoed = labpeer.reach_all([device_ip], tries=2, timeout=1.0)
        report(not unpinged and not unechoed, f"{class_name}: the device still answers ping and echo")

    # Senders nobody answers: each echo waits for an ARP answer that never comes.
    wire.label = "senders nobody answers"
    for i in range(8):
        forged = labpeer.lab_ip(200 + i)
        wire.send(eth(dst, bytes.fromhex(f"025e100001{i:02x}"), 0x0800,
                      ipv4(forged, device_ip, 17, udp(forged, device_ip, 40100 + i, ECHO_PORT, b"nobody answers"))))
        time.sleep(0.01)

    def new_peer_answered(port, timeout):
        start = time.monotonic()
        wire.send(eth(dst, NEW_PEER_MAC, 0x0800,
                      ipv4(NEW_PEER_IP, device_ip, 17, udp(NEW_PEER_IP, device_ip, port, ECHO_PORT, b"a new peer"))))
        return wire.wait_for(start, lambda f: f[0:6] == NEW_PEER_MAC and f[36:38] == struct.pack("!H", port)
                             and f[42:].startswith(b"Echo: a new peer"), timeout)[1] is not None

    if not report(new_peer_answered(40200, 1.0), "after 8 datagrams from senders nobody answers, a new peer is "
                  "answered at once [safe form: parked-copy limits]"):
        # The parked copies age out after some 12 s; the device must come back on its own.
        start = time.monotonic()
        port = 40201
        while time.monotonic() - start < 30 and not new_peer_answered(port, 0.5):
            port += 1
        report(new_peer_answered(port + 1, 1.0),
               f"a new peer is answered again {time.monotonic() - start:.1f} s later, once the parked copies aged out")

    ok, detail = labpeer.echoes_in_a_row(device_ip)
    report(ok, f"after the hostile frames: {detail}")
    wire.close()


def audit(pcap, device_mac):
    """The device's own capture: every frame it sent, checked for the marker."""
    with open(pcap, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    offset, number, sent, stale = 24, 0, 0, []
    while offset + 16 <= len(data):
        _, _, caplen, _ = struct.unpack(order + "IIII", data[offset:offset + 16])
        frame = data[offset + 16:offset + 16 + caplen]
        offset += 16 + caplen
        number += 1
        if frame[6:12] == device_mac:
            sent += 1
            found = marker_offsets(frame)
            if found:
                stale.append((number, found[:4]))
    report(sent > 0 and not stale, f"capture: {sent} frames sent by the device, none with a marker byte"
           + "".join(f"; record {n} at {o}" for n, o in stale[:3]))


if __name__ == "__main__":
    sys.exit(labpeer.run(sys.argv, __doc__, {
        "negotiating": lambda tap, mac: negotiating(tap, labpeer.mac_bytes(mac)),
        "bound": lambda tap, mac, ip: bound(tap, labpeer.mac_bytes(mac), ip),
        "audit": lambda pcap, mac: audit(pcap, labpeer.mac_bytes(mac)),
    }))
