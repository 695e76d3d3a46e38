#!/usr/bin/env python3
"""A DHCP server restarted with another address range, at the moment a device renegotiates: the
old server's last offer (the device's old address) still reaches the device, so the device asks
the restarted server for an address it no longer hands out. Run inside the lab's namespace, as
root, while the restarted server delays its own offers (so that the stale one comes first).

  fault_peer.py stale-offer TAP DEVICE_MAC OLD_IP FIRST LAST TIMEOUT
      waits up to TIMEOUT seconds for the device's next DHCPDISCOVER, answers it with an offer of
      OLD_IP in the old server's name, and follows the negotiation to its acknowledgement: the
      request for OLD_IP refused, a new DHCPDISCOVER at once, an address from FIRST to LAST (the
      new range) granted.

One "fault: ..." line of figures, "ok:"/"FAIL:" for the checks."""
import os
import select
import socket
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_peer as hp  # noqa: E402
import labpeer  # noqa: E402
from labpeer import PACKET_OUTGOING, report  # noqa: E402


def dhcp_messages(sock, timeout):
    """Every DHCP message on the TAP for up to timeout seconds, both ways: (arrival time, whether
    this side sent it, its fields)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        frame, address = sock.recvfrom(4096)
        fields = hp.dhcp_message(frame)
        if fields:
            yield time.monotonic(), address[2] == PACKET_OUTGOING, fields


def stale_offer(tap, device_mac, old_ip, first_ip, last_ip, timeout):
    sock = labpeer.tap_socket(tap)
    with open(f"/sys/class/net/{os.environ['LAB_BRIDGE']}/address") as f:
        server_mac = bytes.fromhex(f.read().strip().replace(":", ""))
    hp.SERVER_MAC = server_mac
    events = []  # (time, kind, xid, yiaddr, options), the device's and the server's

    discover = None
    for at, outgoing, fields in dhcp_messages(sock, timeout):
        if not outgoing and fields.kind == 1 and fields.chaddr == device_mac:
            discover = (at, fields)
            break
    if not report(discover is not None, "the device renegotiates (DHCPDISCOVER)"):
        return
    xid = discover[1].xid
    report(discover[1].options.get(50) == socket.inet_aton(old_ip), f"its DHCPDISCOVER asks for its old address {old_ip}")
    # The old server's offer, as it went out just before the restart.
    sock.send(hp.dhcp_reply(xid, device_mac, old_ip, bytes([53, 1, 2]) + hp.dhcp_options()))

    for at, _, fields in dhcp_messages(sock, 10):
        if fields.chaddr == device_mac:
            events.append((at, fields.kind, fields.xid, fields.yiaddr, fields.options))
            if fields.kind == 5:
                break

    def first(kind, after=0.0):
        return next((e for e in events if e[1] == kind and e[0] >= after), None)

    request = first(3)
    report(request is not None and request[4].get(50) == socket.inet_aton(old_ip),
           f"the stale offer taken: a DHCPREQUEST for {old_ip}")
    refusal = first(6)
    if not report(refusal is not None, f"the restarted server refuses {old_ip} (DHCPNAK)"):
        return
    again = first(1, refusal[0])
    report(again is not None and again[2] == xid + 1 and again[0] - refusal[0] < 0.5,
           "the device starts over at once, with the next xid" +
           (f" ({(again[0] - refusal[0]) * 1000:.2f} ms after the refusal)" if again else ""))
    ack = first(5, refusal[0])
    def in_range(ip):
        value = socket.inet_aton(ip)
        return socket.inet_aton(first_ip) <= value <= socket.inet_aton(last_ip)

    if report(ack is not None and in_range(ack[3]), f"an address of the new range granted"
              + (f": {ack[3]}" if ack else "")):
        print(f"fault: new range: refused {(refusal[0] - discover[0]) * 1000:.1f} ms after the device asked, "
              f"bound to {ack[3]} {ack[0] - refusal[0]:.2f} s after the refusal (the server delays its offers by 1 s)")


if __name__ == "__main__":
    sys.exit(labpeer.run(sys.argv, __doc__, {
        "stale-offer": lambda tap, mac, old_ip, first_ip, last_ip, timeout:
            stale_offer(tap, labpeer.mac_bytes(mac), old_ip, first_ip, last_ip, float(timeout)),
    }))
