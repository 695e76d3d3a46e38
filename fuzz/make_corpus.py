#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_receive into the folder given (default: corpus beside this
script): well-formed frames a peer and a DHCP server send, in the harness's input format."""
import struct
import sys
from pathlib import Path

DEVICE_MAC = bytes.fromhex("08141622282D")
PEER_MAC = bytes.fromhex("02005E10000A")
SERVER_MAC = bytes.fromhex("02005E100001")
BROADCAST_MAC = b"\xff" * 6
DEVICE_IP = bytes([192, 168, 1, 2])
PEER_IP = bytes([192, 168, 1, 10])
SERVER_IP = bytes([192, 168, 1, 1])
FIRST_XID = 0x1622282D + 1
DELIMITER = bytes.fromhex("DEADBEEF")
FIX_SUMS, BIND_FIRST, TIME_PASSES = 1, 4, 8


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4(dst_mac, src_mac, src, dst, protocol, payload):
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 0x1234, 0, 64, protocol, 0, src, dst)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return dst_mac + src_mac + b"\x08\x00" + header + payload


def udp(dst_mac, src_mac, src, dst, sport, dport, data):
    segment = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    pseudo = src + dst + struct.pack("!BBH", 0, 17, len(segment))
    segment = segment[:6] + struct.pack("!H", checksum(pseudo + segment) or 0xFFFF) + segment[8:]
    return ipv4(dst_mac, src_mac, src, dst, 17, segment)


def arp_request():
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + PEER_MAC + PEER_IP + b"\0" * 6 + DEVICE_IP
    return BROADCAST_MAC + PEER_MAC + b"\x08\x06" + body


def ping():
    message = struct.pack("!BBHHH", 8, 0, 0, 1, 1) + b"abcdefgh"
    message = message[:2] + struct.pack("!H", checksum(message)) + message[4:]
    return ipv4(DEVICE_MAC, PEER_MAC, PEER_IP, DEVICE_IP, 1, message)


def echo():
    return udp(DEVICE_MAC, PEER_MAC, PEER_IP, DEVICE_IP, 40000, 20001, b"hello")


def dhcp(message_type):
    fixed = struct.pack("!BBBBIHH4s4s4s4s", 2, 1, 6, 0, FIRST_XID, 0, 0x8000, b"\0" * 4, DEVICE_IP, SERVER_IP,
                        b"\0" * 4) + DEVICE_MAC
    fixed = fixed.ljust(236, b"\0") + bytes.fromhex("63825363")
    options = bytes([53, 1, message_type, 54, 4]) + SERVER_IP + bytes([1, 4, 255, 255, 255, 0, 3, 4]) + SERVER_IP
    options += bytes([51, 4, 0, 0, 0x0E, 0x10, 12, 4]) + b"host" + b"\xff"
    return udp(BROADCAST_MAC, SERVER_MAC, SERVER_IP, b"\xff" * 4, 67, 68, fixed + options)


SEEDS = {
    "arp-request": bytes([FIX_SUMS | BIND_FIRST]) + arp_request(),
    "ping": bytes([FIX_SUMS | BIND_FIRST]) + ping(),
    "udp-echo": bytes([FIX_SUMS | BIND_FIRST]) + echo(),
    "dhcp-offer-ack": bytes([FIX_SUMS]) + dhcp(2) + DELIMITER + dhcp(5),
    "dhcp-offer-nack": bytes([FIX_SUMS | TIME_PASSES]) + dhcp(2) + DELIMITER + dhcp(6),
    "ping-echo-arp": bytes([BIND_FIRST]) + ping() + DELIMITER + echo() + DELIMITER + arp_request(),
}

if __name__ == "__main__":
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent / "corpus"
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (folder / name).write_bytes(data)
