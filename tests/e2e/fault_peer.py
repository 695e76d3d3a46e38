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

PACKET_OUTGOING = 4
report = hp.report


def stale_offer(tap, device_mac, old_ip, first_ip, last_ip, timeout):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    sock.bind((tap, 0))
    with open(f"/sys/class/net/{os.environ.get('LAB_BRIDGE', 'lab-br0')}/address") as f:
        server_mac = bytes.fromhex(f.read().strip().replace(":", ""))
    hp.SERVER_MAC = server_mac
    events = []  # (time, kind, xid, yiaddr, options), the device's and the server's

    deadline = time.monotonic() + timeout
    discover = None
    while time.monotonic() < deadline and discover is None:
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        frame, address = sock.recvfrom(4096)
        fields = hp.dhcp_message(frame)
        if address[2] != PACKET_OUTGOING and fields and fields.kind == 1 and fields.chaddr == device_mac:
            discover = (time.monotonic(), fields)
    if not report(discover is not None, "the device renegotiates (DHCPDISCOVER)"):
        return
    xid = discover[1].xid
    report(discover[1].options.get(50) == socket.inet_aton(old_ip), f"its DHCPDISCOVER asks for its old address {old_ip}")
    # The old server's offer, as it went out just before the restart.
    sock.send(hp.dhcp_reply(xid, device_mac, old_ip, bytes([53, 1, 2]) + hp.dhcp_options()))

    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not any(e[1] == 5 for e in events):
        if not select.select([sock], [], [], 0.2)[0]:
            continue
        frame, address = sock.recvfrom(4096)
        fields = hp.dhcp_message(frame)
        if fields and fields.chaddr == device_mac:
            events.append((time.monotonic(), fields.kind, fields.xid, fields.yiaddr, fields.options))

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


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(argv) >= 2 else 2
    if argv[1] == "stale-offer":
        tap, mac, old_ip, first_ip, last_ip, timeout = argv[2:8]
        stale_offer(tap, bytes.fromhex(mac.replace(":", "").replace("-", "")), old_ip, first_ip, last_ip, float(timeout))
    else:
        print(f"unknown command {argv[1]}", file=sys.stderr)
        return 2
    return 1 if hp.labpeer.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
