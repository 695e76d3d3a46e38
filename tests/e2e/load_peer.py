#!/usr/bin/env python3
"""Load on the device from the lab: floods and storms at the highest rate this machine reaches,
each for a given time, with what the device answered meanwhile. Run inside the lab's namespace,
as root.

  load_peer.py udpflood DEVICE_IP SECONDS [SENDERS]
      UDP datagrams to the echo port from SENDERS processes (default 2) as fast as they go;
      answered ratio and round trip of the echoes.
  load_peer.py arpstorm TAP DEVICE_IP SECONDS
      ARP requests for the device from ever new senders, written into its TAP; answered ratio
      of the requests, and pings meanwhile.
  load_peer.py bcaststorm TAP DEVICE_IP SECONDS
      broadcast frames nobody should answer (UDP to port 9, ARP for other hosts, a foreign
      EtherType); pings meanwhile, and no answer to any broadcast.

Prints one "load: ..." line of figures, and "ok:"/"FAIL:" for the checks."""
import multiprocessing
import os
import select
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labpeer  # noqa: E402
from labpeer import BROADCAST, ECHO_PORT, ETH_P_ARP, PACKET_OUTGOING, arp_request, eth, tap_socket  # noqa: E402

PROBE_INTERVAL = 0.02


def percentile(values, share):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def latency_text(rtts):
    if not rtts:
        return "no answer"
    return (f"round trip {percentile(rtts, 0.5) * 1000:.3f} ms median, {percentile(rtts, 0.99) * 1000:.3f} ms p99, "
            f"{max(rtts) * 1000:.3f} ms max")


def probe(device_ip, seconds, results):
    """Pings every PROBE_INTERVAL while the load runs: how many came back and how fast."""
    pinger = labpeer.Pinger()
    sent_at, rtts = {}, []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seq = pinger.send(device_ip)
        sent_at[seq] = time.monotonic()
        for _, rseq, _, arrival in pinger.replies(PROBE_INTERVAL):
            if rseq in sent_at:
                rtts.append(arrival - sent_at.pop(rseq))
    for _, rseq, _, arrival in pinger.replies(0.5):
        if rseq in sent_at:
            rtts.append(arrival - sent_at.pop(rseq))
    results.put((len(rtts) + len(sent_at), rtts))


def start_probe(device_ip, seconds):
    results = multiprocessing.Queue()
    process = multiprocessing.Process(target=probe, args=(device_ip, seconds, results))
    process.start()
    return process, results


def probe_text(process, results):
    sent, rtts = results.get()
    process.join()
    return len(rtts) / max(sent, 1), f"pings meanwhile: {len(rtts)} of {sent} answered, {latency_text(rtts)}"


# ---- UDP flood -----------------------------------------------------------------------------------

def flood_sender(sock, device_ip, seconds, first_seq, step, counter):
    end = time.monotonic() + seconds
    seq, sent = first_seq, 0
    while True:
        now = time.monotonic()
        if now >= end:
            break
        # Digits and a space only: the echo stops at the first zero byte.
        for _ in range(64):
            try:
                sock.send(b"%010d %.6f" % (seq, now))
                sent += 1
            except OSError:
                pass  # the socket's send buffer is full: the lab's limit, not the device's
            seq += step
    counter.value = sent


def udpflood(device_ip, seconds, senders):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 24)
    sock.bind(("0.0.0.0", 0))
    sock.connect((device_ip, ECHO_PORT))
    sock.setblocking(False)
    counters = [multiprocessing.Value("q", 0) for _ in range(senders)]
    processes = [multiprocessing.Process(target=flood_sender, args=(sock, device_ip, seconds, i, senders, c))
                 for i, c in enumerate(counters)]
    started = time.monotonic()
    for p in processes:
        p.start()
    answered, rtts, sample = 0, [], 0
    end = started + seconds + 1.0
    while time.monotonic() < end:
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        while True:
            try:
                reply = sock.recv(2048)
            except BlockingIOError:
                break
            answered += 1
            sample += 1
            if sample % 64 == 0 and reply.startswith(b"Echo: "):
                rtts.append(time.monotonic() - float(reply.split()[2]))
    for p in processes:
        p.join()
    sent = sum(c.value for c in counters)
    print(f"load: UDP flood {seconds:g} s: {sent} datagrams sent ({sent / seconds:,.0f}/s), {answered} echoed "
          f"({answered / max(sent, 1) * 100:.1f} %), {latency_text(rtts)}")
    labpeer.report(answered > 0, "the device echoed during the UDP flood")


# ---- frames into the TAP -------------------------------------------------------------------------

def arp_broadcast(sender_mac, sender_ip, target_ip):
    return eth(BROADCAST, sender_mac, ETH_P_ARP, arp_request(sender_mac, sender_ip, target_ip))


def storm_sender(tap, frames_of, seconds, counter):
    sock = tap_socket(tap)
    sock.setblocking(False)
    end = time.monotonic() + seconds
    sent, n = 0, 0
    while time.monotonic() < end:
        for _ in range(64):
            try:
                sock.send(frames_of(n))
                sent += 1
            except OSError:
                pass
            n += 1
    counter.value = sent


def watch_device(tap, seconds, wanted):
    """Counts the frames the device writes during the storm that match wanted(frame)."""
    sock = tap_socket(tap)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 24)
    end = time.monotonic() + seconds
    count = 0
    while time.monotonic() < end:
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        frame, address = sock.recvfrom(2048)
        if address[2] != PACKET_OUTGOING and wanted(frame):
            count += 1
    return count


def storm(tap, device_ip, seconds, frames_of, wanted):
    counter = multiprocessing.Value("q", 0)
    sender = multiprocessing.Process(target=storm_sender, args=(tap, frames_of, seconds, counter))
    pinging, results = start_probe(device_ip, seconds)
    sender.start()
    seen = watch_device(tap, seconds + 0.5, wanted)
    sender.join()
    ratio, probe_line = probe_text(pinging, results)
    return counter.value, seen, ratio, probe_line


def forged_sender(n):
    """A new Ethernet address for every frame, and one of a hundred addresses outside the server's range."""
    return b"\x02\x5e\x20" + struct.pack("!I", n)[1:], labpeer.lab_ip(150 + n % 100)


def arpstorm(tap, device_ip, seconds):
    target = socket.inet_aton(device_ip)

    def frames_of(n):
        mac, ip = forged_sender(n)
        return arp_broadcast(mac, ip, device_ip)

    def is_reply(frame):
        return frame[12:14] == b"\x08\x06" and frame[20:22] == b"\x00\x02" and frame[28:32] == target

    sent, answered, ratio, probe_line = storm(tap, device_ip, seconds, frames_of, is_reply)
    print(f"load: ARP storm {seconds:g} s: {sent} requests ({sent / seconds:,.0f}/s), {answered} answered "
          f"({answered / max(sent, 1) * 100:.1f} %); {probe_line}")
    labpeer.report(answered > 0 and ratio > 0, "the device answered ARP and pings during the ARP storm")


def bcaststorm(tap, device_ip, seconds):
    udp_to_9 = (bytes.fromhex("4500001d0000000040110000") + socket.inet_aton(labpeer.lab_ip(9)) + b"\xff" * 4
                + struct.pack("!HHHH", 40009, 9, 9, 0) + b"x")
    kinds = [
        lambda mac, ip: eth(BROADCAST, mac, 0x0800, udp_to_9),
        lambda mac, ip: arp_broadcast(mac, ip, labpeer.lab_ip(250)),
        lambda mac, ip: eth(BROADCAST, mac, 0x88B5, b"broadcast storm".ljust(46, b".")),
    ]

    def frames_of(n):
        mac, ip = forged_sender(n)
        return kinds[n % len(kinds)](mac, ip)

    def answers_storm(frame):
        return frame[0:3] == b"\x02\x5e\x20"   # anything the device sends to a storm's sender

    sent, answers, ratio, probe_line = storm(tap, device_ip, seconds, frames_of, answers_storm)
    print(f"load: broadcast storm {seconds:g} s: {sent} frames ({sent / seconds:,.0f}/s); {probe_line}")
    labpeer.report(answers == 0, f"no broadcast of the storm answered ({answers} answers)")
    labpeer.report(ratio > 0, "the device answered pings during the broadcast storm")


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    sys.exit(labpeer.run(sys.argv, __doc__, {
        "udpflood": lambda ip, seconds, senders="2": udpflood(ip, float(seconds), int(senders)),
        "arpstorm": lambda tap, ip, seconds: arpstorm(tap, ip, float(seconds)),
        "bcaststorm": lambda tap, ip, seconds: bcaststorm(tap, ip, float(seconds)),
    }))
