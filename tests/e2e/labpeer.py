#!/usr/bin/env python3
"""The lab's peer side, shared by the end-to-end scripts and the peer scripts beside it: pings and
UDP echoes against one device or many at once, CPU use of running programs, and for the peers
that write into a device's TAP the packet socket, Ethernet and ARP frames and the command line.
Run inside the lab's namespace, as root (raw ICMP socket).

  labpeer.py echo12 IP               12 echoes in a row, each answered at once and exactly
  labpeer.py reach IP...             every device answers a ping and an echo (a few tries each)
  labpeer.py cpu SECONDS PID...      CPU use and wake-ups per second of each program, and in total

Each command prints one "ok: ..." or "FAIL: ..." line per check and exits 1 if any failed."""
import os
import select
import socket
import struct
import sys
import time

ECHO_PORT = 20001
ICMP_ECHO_REQUEST = 8
ICMP_ECHO_REPLY = 0
ETH_P_ALL = 0x0003
ETH_P_ARP = 0x0806
PACKET_OUTGOING = 4    # a packet socket's own frames, as it sees them again
BROADCAST = b"\xff" * 6
# The device echoes at most 32 bytes of ping data whole; these stay within that.
PING_DATA = b"labpeer-ping-16b"


failures = 0


def report(ok, what):
    """One check: an "ok: ..." or "FAIL: ..." line; failures counts the latter."""
    global failures
    print(f"{'ok' if ok else 'FAIL'}: {what}", flush=True)
    failures += not ok
    return ok


def lab_ip(host):
    """The address with last byte HOST in the subnet of the lab the peer runs in (scripts/lab.sh
    exports its names to the peers)."""
    prefix = os.environ.get("LAB_SUBNET_PREFIX")
    if not prefix:
        sys.exit("LAB_SUBNET_PREFIX is not set: run the peers in a lab (scripts/lab.sh)")
    return f"{prefix}.{host}"


def mac_bytes(text):
    """An Ethernet address as the scripts pass it (colons or dashes) in its six bytes."""
    return bytes.fromhex(text.replace(":", "").replace("-", ""))


def tap_socket(tap):
    """A packet socket on the device's TAP: what is sent on it reaches the device, and every frame
    the device writes arrives on it."""
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sock.bind((tap, 0))
    return sock


def eth(dst, src, kind, payload):
    return dst + src + struct.pack("!H", kind) + payload


def arp_request(sender_mac, sender_ip, target_ip):
    return struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 1, sender_mac, socket.inet_aton(sender_ip), b"\0" * 6,
                       socket.inet_aton(target_ip))


def arp_reply(sender_mac, sender_ip, target_mac, target_ip):
    return struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 2, sender_mac, socket.inet_aton(sender_ip), target_mac,
                       socket.inet_aton(target_ip))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def icmp_echo_request(ident, seq, data):
    header = struct.pack("!BBHHH", ICMP_ECHO_REQUEST, 0, 0, ident, seq)
    return struct.pack("!BBHHH", ICMP_ECHO_REQUEST, 0, checksum(header + data), ident, seq) + data


class Pinger:
    """One raw ICMP socket for any number of outstanding requests; replies matched by id and seq."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
        self.ident = os.getpid() & 0xFFFF
        self.seq = 0

    def close(self):
        self.sock.close()

    def send(self, ip, data=PING_DATA):
        self.seq = (self.seq + 1) & 0xFFFF
        self.sock.sendto(icmp_echo_request(self.ident, self.seq, data), (ip, 0))
        return self.seq

    def replies(self, timeout):
        """Yields (ip, seq, data, arrival) for replies to this pinger, those already waiting
        included, until timeout passes with none."""
        deadline = time.monotonic() + timeout
        while True:
            left = max(deadline - time.monotonic(), 0)
            if not select.select([self.sock], [], [], left)[0]:
                return
            packet, (ip, _) = self.sock.recvfrom(4096)
            header_length = (packet[0] & 0x0F) * 4
            icmp = packet[header_length:]
            if len(icmp) < 8:
                continue
            kind, _, _, ident, seq = struct.unpack("!BBHHH", icmp[:8])
            if kind == ICMP_ECHO_REPLY and ident == self.ident:
                yield ip, seq, icmp[8:], time.monotonic()


def echo_once(sock, ip, data, timeout):
    """Sends one datagram; returns the reply (or None) and the round trip in seconds."""
    sent = time.monotonic()
    sock.sendto(data, (ip, ECHO_PORT))
    deadline = sent + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            return None, None
        reply, sender = sock.recvfrom(2048)
        if sender == (ip, ECHO_PORT):
            return reply, time.monotonic() - sent


def echoes_in_a_row(ip, count=12, timeout=1.0):
    """Each datagram must be answered, exactly, before the next goes out: nothing held back."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("0.0.0.0", 0))
        for i in range(count):
            data = f"in-a-row {i:02d} {time.time():.6f}".encode()
            reply, _ = echo_once(sock, ip, data, timeout)
            if reply != b"Echo: " + data:
                return False, f"echo {i + 1} of {count}: {'no reply' if reply is None else repr(reply)}"
    return True, f"{count} echoes in a row"


def reach_all(ips, tries=3, timeout=2.0):
    """Every address answers a ping and an echo; sends to all at once, repeats only for the silent."""
    unpinged, unechoed = set(ips), set(ips)
    pinger = Pinger()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("0.0.0.0", 0))
        for _ in range(tries):
            if not unpinged and not unechoed:
                break
            for ip in unpinged:
                pinger.send(ip)
            for ip in unechoed:
                sock.sendto(b"reach " + ip.encode(), (ip, ECHO_PORT))
            deadline = time.monotonic() + timeout
            while (unpinged or unechoed) and time.monotonic() < deadline:
                ready = select.select([pinger.sock, sock], [], [], deadline - time.monotonic())[0]
                if pinger.sock in ready:
                    for ip, _, data, _ in pinger.replies(0):
                        if data == PING_DATA:
                            unpinged.discard(ip)
                if sock in ready:
                    reply, (ip, port) = sock.recvfrom(2048)
                    if port == ECHO_PORT and reply == b"Echo: reach " + ip.encode():
                        unechoed.discard(ip)
    pinger.close()
    return sorted(unpinged), sorted(unechoed)


def run_time_and_wakeups(pid):
    """Nanoseconds on a CPU and voluntary context switches (each one a sleep that ended)."""
    with open(f"/proc/{pid}/schedstat") as f:
        run_ns = int(f.read().split()[0])
    with open(f"/proc/{pid}/status") as f:
        switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
    return run_ns, switches


def cpu_use(pids, seconds):
    """Per pid: (percent of one core, wake-ups per second) over the given time."""
    before = {pid: run_time_and_wakeups(pid) for pid in pids}
    started = time.monotonic()
    time.sleep(seconds)
    after = {pid: run_time_and_wakeups(pid) for pid in pids}
    elapsed = time.monotonic() - started
    return {pid: ((after[pid][0] - before[pid][0]) / 1e9 / elapsed * 100,
                  (after[pid][1] - before[pid][1]) / elapsed) for pid in pids}


def run(argv, doc, commands):
    """A peer script's command line: COMMAND ARGUMENTS..., each command a function taking the
    arguments as strings. Exit status 1 if any check failed, 2 on bad usage."""
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(doc)
        return 0 if len(argv) >= 2 else 2
    command = commands.get(argv[1])
    if command is None:
        print(f"unknown command {argv[1]}", file=sys.stderr)
        return 2
    command(*argv[2:])
    return 1 if failures else 0


def reach(*ips):
    unpinged, unechoed = reach_all(ips)
    n = len(ips)
    report(not unpinged, f"{n - len(unpinged)} of {n} answer ping"
           + (f" (silent: {' '.join(unpinged[:10])})" if unpinged else ""))
    report(not unechoed, f"{n - len(unechoed)} of {n} answer echo"
           + (f" (silent: {' '.join(unechoed[:10])})" if unechoed else ""))


def cpu(seconds, *pids):
    seconds, pids = float(seconds), [int(p) for p in pids]
    use = cpu_use(pids, seconds)
    cpu_shares = [c for c, _ in use.values()]
    wakes = [w for _, w in use.values()]
    print(f"cpu: {len(pids)} programs over {seconds:g} s: total {sum(cpu_shares):.3f} % of a core, "
          f"per program mean {sum(cpu_shares) / len(cpu_shares):.4f} % (max {max(cpu_shares):.4f} %), "
          f"wake-ups per second mean {sum(wakes) / len(wakes):.2f} (max {max(wakes):.2f})")


if __name__ == "__main__":
    sys.exit(run(sys.argv, __doc__, {
        "echo12": lambda ip: report(*echoes_in_a_row(ip)),
        "reach": reach,
        "cpu": cpu,
    }))
