#!/usr/bin/env python3
"""Record and replay with the board offline: a run recorded and replayed twice gives the same
console and capture byte for byte; a debugger's session (halt at reset, register and memory
writes, steps, a peripheral's read, an interrupt, continue) replays to the same end; a record
cut short or holding an option this emulator does not know is refused in one line; a run that
ends at an exception replays to it; --realtime
holds an offline board to wall time. Usage: replay.py EMULATOR velmora.elf
Exit 77 (skipped) without the image."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

EMULATOR, IMAGE = sys.argv[1], sys.argv[2]
if not os.path.isfile(IMAGE):
    print(f"skipped: no {IMAGE} (build the lpc2378 preset first)")
    sys.exit(77)

WORK = tempfile.mkdtemp(prefix="emu-replay.")
FAILURES = 0


def check(what, ok, detail=""):
    global FAILURES
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok or not detail else f" ({detail})"))
    FAILURES += not ok


def path(name):
    return os.path.join(WORK, name)


def run(*arguments, timeout=60):
    """Exit status, standard output and standard error of one emulator run."""
    done = subprocess.run([EMULATOR, *arguments], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


def same_replays(record, console, capture, what):
    for n in (1, 2):
        status, out, err = run("--replay", record, "--pcap", path(f"again{n}.pcap"))
        check(f"{what}, replay {n}: status 0, nothing said (status {status})", status == 0 and err == "", err.strip())
        check(f"{what}, replay {n}: the console byte for byte ({len(out)} of {len(console)} bytes)", out == console)
        with open(path(f"again{n}.pcap"), "rb") as again:
            check(f"{what}, replay {n}: the capture byte for byte", again.read() == capture)


# 1. A run with nothing from outside but time: the lease asked for, never given.
status, console, err = run(IMAGE, "--offline", "--fast-console", "--stop-after", "4", "--record", path("run.rec"),
                           "--pcap", path("run.pcap"))
check(f"the recorded run ends at --stop-after (status {status})", status == 0 and err == "", err.strip())
with open(path("run.pcap"), "rb") as f:
    capture = f.read()
same_replays(path("run.rec"), console, capture, "offline")


# 2. A debugger's session over the socket, recorded: what it writes and reads, its steps and its
#    halts come back at the same counts in the replay. Among its writes, at reset, a new address in
#    the flash where --mac would put one (found as the bytes --mac changes in a record's flash),
#    so that its frames show whether the replay made that write.
def chunks(record):
    """(kind, payload, offset) of every chunk of a record."""
    at, found = 16, []
    while at < len(record):
        length = struct.unpack_from("<I", record, at + 4)[0]
        found.append((record[at], record[at + 8:at + 8 + length], at))
        at += 12 + length
    return found


def flash(record_file):
    with open(record_file, "rb") as f:
        image = chunks(f.read())[0][1]
    return image[4 + struct.unpack_from("<I", image)[0]:]


for n, mac in ((1, "02-00-00-00-00-01"), (2, "02-00-00-00-00-02")):
    run(IMAGE, "--offline", "--mac", mac, "--stop-after", "0.001", "--record", path(f"mac{n}.rec"))
MAC_AT = next(i for i, (a, b) in enumerate(zip(flash(path("mac1.rec")), flash(path("mac2.rec")))) if a != b) - 5


def packet(payload):
    return b"$" + payload + b"#" + b"%02x" % (sum(payload) & 0xFF)


class Debugger:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def reply(self):
        while b"#" not in self.buf or len(self.buf) < self.buf.index(b"#") + 3:
            self.buf += self.sock.recv(65536)
        start = self.buf.index(b"$")
        end = self.buf.index(b"#", start)
        body, self.buf = self.buf[start + 1:end], self.buf[end + 3:]
        self.sock.sendall(b"+")
        return body

    def ask(self, payload):
        self.sock.sendall(packet(payload))
        return self.reply()


probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
board = subprocess.Popen([EMULATOR, IMAGE, "--offline", "--fast-console", "--gdb", str(port), "--record",
                          path("gdb.rec"), "--pcap", path("gdb.pcap")], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
for _ in range(200):
    try:
        gdb = Debugger(port)
        break
    except OSError:
        time.sleep(0.02)
answers = [gdb.ask(b"P0=78563412"), gdb.ask(b"M%x,6:025e100000ee" % MAC_AT)]
answers += [gdb.ask(b"s") for _ in range(3)]
answers.append(gdb.ask(b"me000c008,4"))  # U0IIR: a read that clears what it reports
gdb.sock.sendall(packet(b"c"))
time.sleep(0.5)
gdb.sock.sendall(b"\x03")
answers.append(gdb.reply())
answers.append(gdb.ask(b"P1=00000001"))
gdb.sock.sendall(packet(b"c"))
time.sleep(0.5)
gdb.sock.sendall(packet(b"k"))
console, err = board.communicate(timeout=30)
err = err.decode(errors="replace")
check(f"the debugger's session: its answers ({answers})",
      answers[:2] == [b"OK", b"OK"] and all(a[:3] in (b"S05", b"T05") for a in answers[2:5]) and
      len(answers[5]) == 8 and answers[6][:3] in (b"S02", b"T02") and answers[7] == b"OK")
check(f"the debugger's session ends with status 0 ({board.returncode})", board.returncode == 0)
with open(path("gdb.pcap"), "rb") as f:
    capture = f.read()
same_replays(path("gdb.rec"), console, capture, "with a debugger")

# Without the debugger's writes the replay leaves the record: at its first frame, or, in a session
# too short for one (a slow build), at the console's greeting, which shows the address, or where
# the registers the debugger set lead the code elsewhere.
with open(path("gdb.rec"), "rb") as f:
    whole = f.read()
with open(path("nowrites.rec"), "wb") as f:
    f.write(whole[:16] + b"".join(whole[at:at + 12 + len(p)] for kind, p, at in chunks(whole) if kind not in (35, 36)))
status, _, err = run("--replay", path("nowrites.rec"))
check(f"the record without the debugger's writes: status 4, said where ({err.strip()})",
      status == 4 and "diverges at instruction" in err and err.count("\n") == 1)

# A run that ends at an exception: the replay reaches it at the same place, says it as the run
# did and ends with the run's status.
# The vectors branch to themselves, so that the undefined instruction's handler never returns;
# the code at 0x20: mov, add, udf.
spin = 0xEAFFFFFE
words = [0xEA000006, spin, spin, spin, spin, 0, spin, spin, 0xE3A00005, 0xE2800001, 0xE7F000F0]
words[5] = -sum(words[:8]) & 0xFFFFFFFF  # the vector checksum
code = struct.pack(f"<{len(words)}I", *words)
elf = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
elf += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0, 52, 0, 0x05000000, 52, 32, 1, 40, 0, 0)
elf += struct.pack("<8I", 1, 84, 0, 0, len(code), len(code), 5, 4) + code
with open(path("udf.elf"), "wb") as f:
    f.write(elf)
status, _, said = run(path("udf.elf"), "--offline", "--record", path("udf.rec"))
again, _, said_again = run("--replay", path("udf.rec"))
check(f"a run ending at an undefined instruction: replayed to the same report and status ({status}, {again})",
      status == 3 and again == 3 and "undefined instruction at 0x00000028" in said and said_again == said)

# 3. Records the replay refuses, each in one line: cut short, or with an option of a newer board.
with open(path("run.rec"), "rb") as f:
    whole = f.read()
with open(path("cut.rec"), "wb") as f:
    f.write(whole[:len(whole) - 30])
at = 16
while whole[at] != 3:  # the options chunk
    at += 12 + struct.unpack_from("<I", whole, at + 4)[0]
length = struct.unpack_from("<I", whole, at + 4)[0]
options = whole[at + 8:at + 8 + length] + b"usb-host=1\n"
chunk = bytes([3, 0, 0, 0]) + struct.pack("<I", len(options)) + options
chunk += struct.pack("<I", zlib.crc32(chunk))
with open(path("newer.rec"), "wb") as f:
    f.write(whole[:at] + chunk + whole[at + 12 + length:])
for name, reason in (("cut.rec", "truncated at byte"),
                     ("newer.rec", "its run has the option 'usb-host', which this emulator does not know")):
    status, _, err = run("--replay", path(name))
    check(f"{name}: refused with status 1, in one line ({status}: {err.strip()})",
          status == 1 and err.count("\n") == 1 and reason in err)

# 4. --realtime: an offline board held to the wall clock takes at least its virtual time.
began = time.monotonic()
status, _, _ = run(IMAGE, "--offline", "--fast-console", "--stop-after", "1", "--realtime")
took = time.monotonic() - began
check(f"--realtime holds an offline board to wall time ({took:.2f} s for 1 s)", status == 0 and took >= 1.0)

subprocess.run(["rm", "-rf", WORK])
print(f"emulator replay: {FAILURES} failed")
sys.exit(1 if FAILURES else 0)
