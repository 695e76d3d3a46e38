#!/usr/bin/env python3
"""A real UDP client against the device's echo port: sends each case from a socket of its own and
checks what comes back (or that nothing does). Prints one line per case; exit status 1 if any
case failed. Usage: udp_peer.py DEVICE_IP [REPORT_PORT]"""
import os
import socket
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labpeer  # noqa: E402

ECHO_PORT = labpeer.ECHO_PORT

REPLY_TIMEOUT = 3.0   # a reply may wait for the device's ARP request for us
SILENCE_WAIT = 1.5    # how long "no reply" is watched for

PATTERN_200 = bytes((i * 7 + 1) % 251 + 1 for i in range(200))  # no zero byte inside

# name, data sent, expected reply (None: no reply at all), source port (0: any)
CASES = [
    ("hello", b"hello", b"Echo: hello", 0),
    ("exactly 120 bytes", PATTERN_200[:120], b"Echo: " + PATTERN_200[:120], 0),
    ("200 bytes cut to 120", PATTERN_200, b"Echo: " + PATTERN_200[:120], 0),
    ("cut at the first zero byte", b"ab\x00cd", b"Echo: ab", 0),
    ("zero first byte leaves the prefix alone", b"\x00abc", b"Echo: ", 0),
    ("no echo to the echo port itself", b"ping-pong", None, ECHO_PORT),
    ("empty datagram is not answered", b"", None, 0),
]


def run_case(device, name, data, expected, source_port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind(("0.0.0.0", source_port))
        sock.settimeout(REPLY_TIMEOUT if expected is not None else SILENCE_WAIT)
        sock.sendto(data, (device, ECHO_PORT))
        try:
            reply, sender = sock.recvfrom(2048)
        except socket.timeout:
            reply, sender = None, None
    if expected is None:
        if reply is None:
            return True, "no reply"
        return False, f"unexpected reply {reply!r} from {sender}"
    if reply is None:
        return False, "no reply"
    if sender != (device, ECHO_PORT):
        return False, f"reply from {sender}, expected {(device, ECHO_PORT)}"
    if reply != expected:
        return False, f"reply {reply!r} ({len(reply)} bytes), expected {expected!r} ({len(expected)} bytes)"
    return True, f"{len(reply)}-byte reply"


def main():
    device = sys.argv[1]
    report_port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    cases = list(CASES)
    if report_port:
        # From a fixed port, so that the console report can be checked byte for byte.
        cases.insert(0, ("report from a known port", b"report", b"Echo: report", report_port))
    for name, data, expected, source_port in cases:
        ok, detail = run_case(device, name, data, expected, source_port)
        labpeer.report(ok, f"{name}: {detail}")
    return 1 if labpeer.failures else 0


if __name__ == "__main__":
    sys.exit(main())
