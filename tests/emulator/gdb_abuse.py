#!/usr/bin/env python3
"""Hostile and unlucky debuggers against lpc2378-emu's GDB server, spoken to over its socket.

Usage: gdb_abuse.py EMULATOR CASE
  answers   malformed, overflowing and wrapping packets, each with the answer it must get
  signals   SIGTERM and SIGINT end a board halted under an attached debugger
  unread    a debugger that never reads its replies is let go; the board runs on
  next      the next debugger is served after one leaves; a second at the same time is turned away
  flood     a client that never stops talking holds neither the board's time nor unbounded memory

The board runs a small image of its own (every vector a branch to itself), so no firmware build
is needed: what is tested is the server, not an image.
"""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

BRANCH_TO_SELF = 0xEAFFFFFE
REPLY = re.compile(rb"\$([^#]*)#[0-9a-fA-F]{2}")


def tiny_image(path):
    """An ARM executable of eight vector words, each `b .` but the one that makes them sum to 0."""
    words = [BRANCH_TO_SELF] * 8
    words[5] = (-sum(words[:5] + words[6:])) & 0xFFFFFFFF
    code = struct.pack("<8I", *words)
    header = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0, 52, 0, 0x05000000, 52, 32, 1, 40, 0, 0)
    program = struct.pack("<8I", 1, 84, 0, 0, len(code), len(code), 5, 4)
    with open(path, "wb") as f:
        f.write(header + program + code)


def checksum(payload):
    return b"%02x" % (sum(payload) & 0xFF)


def packet(payload):
    payload = payload.encode() if isinstance(payload, str) else payload
    return b"$" + payload + b"#" + checksum(payload)


class Board:
    def __init__(self, emulator, work, *options):
        image = os.path.join(work, "tiny.elf")
        tiny_image(image)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.log = os.path.join(work, "stderr-%d" % self.port)
        with open(self.log, "wb") as err:
            self.proc = subprocess.Popen(
                [emulator, image, "--offline", "--gdb", str(self.port), *options],
                stdout=subprocess.DEVNULL, stderr=err)
        for _ in range(200):
            if "waiting for GDB" in self.stderr():
                break
            time.sleep(0.02)

    def stderr(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def ended(self, within):
        """The exit status once the board has ended, or None when it still runs after `within` s."""
        try:
            return self.proc.wait(timeout=within)
        except subprocess.TimeoutExpired:
            return None

    def virtual_seconds(self):
        """The virtual time run, from the figures --stats prints at the end."""
        for line in self.stderr().splitlines():
            if line.strip().startswith("virtual time"):
                return float(line.split()[2])
        return None

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Client:
    def __init__(self, port, receive_buffer=None):
        self.sock = socket.socket()
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(5)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""

    def receive(self, enough, timeout):
        deadline = time.monotonic() + timeout
        while not enough():
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("closed by the board")
            self.buf += data

    def raw(self, until, timeout=5):
        """Everything received up to and including the first `until`, acknowledgements too."""
        self.receive(lambda: until in self.buf, timeout)
        end = self.buf.index(until) + len(until)
        got, self.buf = self.buf[:end], self.buf[end:]
        return got

    def ask(self, payload, timeout=5):
        """The payload of the reply to one packet; acknowledgements skipped."""
        self.sock.sendall(packet(payload))
        self.receive(lambda: REPLY.search(self.buf), timeout)
        reply = REPLY.search(self.buf)
        self.buf = self.buf[reply.end():]
        return reply.group(1).decode(errors="replace")

    def closed_by_board(self, timeout=5):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except (socket.timeout, ConnectionError):
            return False

    def close(self):
        self.sock.close()


FAILURES = 0


def check(what, ok, detail=""):
    global FAILURES
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok or not detail else " (" + detail + ")"))
    if not ok:
        FAILURES += 1


# Packet and expected reply, in order: some rows read back what an earlier one did or did not do.
# The image's first word is `b .`, read as feffffea; the RAM starts out zero; the CPSR at reset is
# Supervisor mode with IRQ and FIQ masked.
ANSWERS = [
    ("?", "S05"),
    ("m0,4", "feffffea"),
    ("m100000000,4", "E01"),          # the address overflows 32 bits (it read address 0)
    ("m0,100000004", "E01"),          # so does the length
    ("mfffffffc,8", "E01"),           # wraps past the top of memory into the flash
    ("mfffffffc,4", None),            # the last word is the VIC's: read, whatever it holds
    ("m0,1001", "E01"),               # longer than a reply may carry
    ("m40000000", "E01"),
    ("mq,4", "E01"),
    ("m40008000,4", "E14"),           # nothing there
    ("M40007ffe,4:11223344", "E14"),  # crosses the end of the RAM ...
    ("m40007ffc,4", "00000000"),      # ... and wrote nothing
    ("M40000000,2:11", "E01"),
    ("M40000000,2:11zz", "E01"),
    ("M40000000,100000002:1122", "E01"),
    ("M40000000,2:1122", "OK"),
    ("m40000000,2", "1122"),
    ("p10", "d3000000"),
    ("p11", "E01"),                   # no register 17
    ("p100000010", "E01"),            # overflows (it read the CPSR)
    ("P0=1122", "E01"),
    ("P0=11223344", "OK"),
    ("p0", "11223344"),
    ("G00", "E01"),
    ("Z0,100000000,4", "E01"),
    ("Z2,40000000,4", ""),            # watchpoints are not offered
    ("Z0,8,4", "OK"),
    ("z0,8,4", "OK"),
    ("qXfer:features:read:target.xml:100000000,10", "E01"),
    ("qXfer:features:read:target.xml:0,100000010", "E01"),
    ("qXfer:features:read:target.xml:0,5", "m<?xml"),
    ("qSupported:multiprocess+", "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+"),
    ("", ""),
    ("vMustReplyEmpty", ""),
    ("c100000000", "E01"),            # would have resumed at 0
    ("s4q", "E01"),
    ("?", "S05"),                     # still halted
]


def case_answers(emulator, work):
    board = Board(emulator, work)
    try:
        client = Client(board.port)
        for payload, expected in ANSWERS:
            try:
                got = client.ask(payload)
            except (OSError, ValueError) as failure:
                got = "<%s>" % failure
            ok = len(got) == 8 and not got.startswith("E") if expected is None else got == expected
            check("%r answered %r" % (payload, got), ok, "expected %r" % expected)
        client.sock.sendall(b"$?#00")
        check("a wrong checksum is refused", client.raw(b"-") == b"-")
        # Longer than the PacketSize the server advertises: refused whole, and the next is served.
        client.sock.sendall(packet("g" * 0x4001) + packet("?"))
        try:
            got = client.raw(b"$S05#b8")
        except OSError as failure:
            got = repr(failure).encode()
        check("a packet beyond PacketSize is refused, the next served",
              got == b"-+$S05#b8", repr(got[:40]))
        # Resumed, the board halts again on an interrupt request.
        client.sock.sendall(packet("c"))
        time.sleep(0.2)
        client.sock.sendall(b"\x03")
        try:
            got = client.raw(b"#b5")
        except OSError as failure:
            got = repr(failure).encode()
        check("Ctrl-C halts the running board", got.endswith(b"+$S02#b5"), repr(got))
        client.sock.sendall(packet("k"))
    except OSError as failure:
        check("the session", False, repr(failure))
    finally:
        status = board.ended(5)
        check("the board ends on the kill (status %s)" % status, status == 0)
        board.close()


def case_signals(emulator, work):
    for name in ("SIGTERM", "SIGINT"):
        board = Board(emulator, work)
        try:
            client = Client(board.port)
            check("%s: the halted board answers" % name, client.ask("?") == "S05")
            board.proc.send_signal(getattr(signal, name))
            status = board.ended(5)
            check("%s ends the halted board under its debugger (status %s)" % (name, status), status == 0)
        finally:
            board.close()


def case_unread(emulator, work):
    # Halted, the server answers every packet at once; running, between slices. Either way the
    # board must not wait on a reader that never reads.
    for state, first in (("halted", None), ("running", "c")):
        board = Board(emulator, work, "--stop-after", "1")
        try:
            client = Client(board.port, receive_buffer=4096)
            if first:
                client.sock.sendall(packet(first))
            client.sock.setblocking(False)
            burst = packet("g") * 2000
            deadline = time.monotonic() + 20
            while board.proc.poll() is None and time.monotonic() < deadline:
                try:
                    client.sock.send(burst)
                except BlockingIOError:
                    time.sleep(0.005)
                except OSError:
                    break
            status = board.ended(10)
            check("%s: the board runs on past a debugger that reads nothing (status %s)" % (state, status),
                  status == 0)
            check("%s: it says it let the debugger go" % state, "does not read" in board.stderr(),
                  board.stderr()[-200:])
        finally:
            board.close()


def case_next(emulator, work):
    board = Board(emulator, work, "--stats")
    try:
        first = Client(board.port)
        check("the first debugger is served", first.ask("?") == "S05")
        check("it detaches", first.ask("D") == "OK")
        first.close()
        second = Client(board.port)
        try:
            got = second.ask("?")
        except OSError as failure:
            got = repr(failure)
        check("the next debugger after a detach is served (%s)" % got, got == "S05")
        check("its registers are read", second.ask("p0") == "00000000")
        second.close()  # gone without a word
        third = Client(board.port)
        try:
            got = third.ask("?")
        except OSError as failure:
            got = repr(failure)
        check("the next debugger after a disconnect is served (%s)" % got, got == "S05")
        fourth = Client(board.port)
        check("a second debugger at the same time is turned away", fourth.closed_by_board())
        check("the attached one goes on", third.ask("m0,4") == "feffffea")
        time.sleep(1)
        third.sock.sendall(packet("k"))
        status = board.ended(5)
        check("the board ends on the kill (status %s)" % status, status == 0)
        # Between the detach and the next attach it ran; once attached again it stood still.
        ran = board.virtual_seconds()
        check("a debugger arriving halts the board (%s s run)" % ran, ran is not None and ran < 0.5)
    except OSError as failure:
        check("the sessions", False, repr(failure))
    finally:
        board.close()
    # One gone without a word takes its breakpoints with it: the board, at a `b .`, runs to its end.
    board = Board(emulator, work, "--stop-after", "1")
    try:
        gone = Client(board.port)
        check("a breakpoint on the loop is set", gone.ask("Z0,0,4") == "OK")
        gone.close()
        status = board.ended(10)
        check("the board runs on past the breakpoint of a debugger gone (status %s)" % status, status == 0)
    finally:
        board.close()


def case_flood(emulator, work):
    # A packet with no end, to a halted board: refused once it passes PacketSize, held in no more
    # memory than a packet, and the next packet is served; the board's time stands still.
    board = Board(emulator, work, "--stats")
    try:
        client = Client(board.port)
        check("the halted board answers", client.ask("?") == "S05")
        before = board.rss_kib()
        client.sock.settimeout(20)
        endless = b"a" * (1 << 20)
        try:
            client.sock.sendall(b"$")
            for _ in range(32):
                client.sock.sendall(endless)
            client.sock.sendall(b"#00" + packet("?"))
            got = client.raw(b"$S05#b8", timeout=20)
        except OSError as failure:
            got = repr(failure).encode()
        check("a 32 MiB packet without an end is refused, the next served", got == b"-+$S05#b8", repr(got[:40]))
        growth = board.rss_kib() - before
        check("and held in bounded memory (grew %d KiB)" % growth, growth < 4096)
        client.sock.sendall(packet("k"))
        board.ended(5)
        check("the halted board's time stood still (%s s)" % board.virtual_seconds(), board.virtual_seconds() == 0)
    finally:
        board.close()
    # Acknowledgements without end to a running board: it reaches its --stop-after in virtual time.
    board = Board(emulator, work, "--stop-after", "2")
    try:
        client = Client(board.port)
        client.sock.sendall(packet("c"))
        client.sock.setblocking(False)
        acks = b"+" * 65536
        deadline = time.monotonic() + 20
        while board.proc.poll() is None and time.monotonic() < deadline:
            try:
                client.sock.send(acks)
            except BlockingIOError:
                time.sleep(0.0005)
            except OSError:
                break  # the board ended and closed the connection
        talking = time.monotonic() < deadline
        status = board.ended(5)
        check("the running board reaches --stop-after while the client talks (status %s)" % status,
              talking and status == 0)
    finally:
        board.close()


CASES = {"answers": case_answers, "signals": case_signals, "unread": case_unread, "next": case_next,
         "flood": case_flood}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="emu-gdb-") as work:
        CASES[sys.argv[2]](sys.argv[1], work)
    print("%s: %d failed" % (sys.argv[2], FAILURES))
    sys.exit(1 if FAILURES else 0)
