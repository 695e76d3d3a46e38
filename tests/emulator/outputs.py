#!/usr/bin/env python3
"""The emulator's console, capture and stop signals with the board offline: a console reader
that stops reading, one that goes away, a capture that cannot be written, a closed standard
output, SIGHUP. Each case: what the run ends with, what it says on standard error, and whether
the capture is whole. Usage: outputs.py EMULATOR velmora.elf   Exit 77 (skipped) without the
image."""
import fcntl
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time

EMULATOR, IMAGE = sys.argv[1], sys.argv[2]
if not os.path.isfile(IMAGE):
    print(f"skipped: no {IMAGE} (build the lpc2378 preset first)")
    sys.exit(77)

WORK = tempfile.mkdtemp(prefix="emu-outputs.")
FAILURES = 0
F_SETPIPE_SZ = 1031


def check(what, ok, detail=""):
    global FAILURES
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok or not detail else f" ({detail})"))
    FAILURES += not ok


def records(path):
    """The frames of a capture, or None when it is not a whole one (cut inside a record, or
    holding anything but records)."""
    data = open(path, "rb").read()
    if len(data) < 24 or struct.unpack_from("<I", data)[0] != 0xA1B2C3D4:
        return None
    frames, at = [], 24
    while at < len(data):
        if at + 16 > len(data):
            return None
        caplen, length = struct.unpack_from("<II", data, at + 8)
        if caplen != length or caplen > 65600 or at + 16 + caplen > len(data):
            return None
        frames.append(data[at + 16:at + 16 + caplen])
        at += 16 + caplen
    return frames


def dhcp_only(frames):
    return frames is not None and len(frames) > 0 and all(f[12:14] == b"\x08\x00" and len(f) == 342 for f in frames)


def board(*options, **popen):
    return subprocess.Popen([EMULATOR, IMAGE, "--offline", "--fast-console", *options], stderr=subprocess.PIPE, **popen)


def finish(process, timeout):
    """Exit status and standard error; None for the status of a board still running."""
    try:
        _, err = process.communicate(timeout=timeout)
        return process.returncode, err.decode(errors="replace")
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
        return None, err.decode(errors="replace")


# 1. A console reader that takes nothing: a pipe of 4 KiB that fills before --stop-after. The
#    board runs on to its end; what the pipe holds is the console's beginning, unchanged; what
#    was left behind is counted at the end.
reference = os.path.join(WORK, "reference.txt")
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
began = time.monotonic()
with open(reference, "wb") as out:
    keeping_up = board("--stop-after", "12", stdout=out)
process = board("--stop-after", "12", stdout=write_end)
os.close(write_end)
status, _ = finish(keeping_up, 60)
check(f"a reader that keeps up: the run ends at --stop-after (status {status})", status == 0)
status, err = finish(process, 60)
os.set_blocking(read_end, False)
held = b""
try:
    while chunk := os.read(read_end, 65536):
        held += chunk
except BlockingIOError:
    pass
os.close(read_end)
expected = open(reference, "rb").read()
check(f"a stopped reader: the board still ends at --stop-after (status {status}, {time.monotonic() - began:.1f} s)",
      status == 0)
check(f"the reader has the console's first {len(held)} of {len(expected)} bytes as printed",
      len(held) >= 2048 and expected.startswith(held))
check("what it never took is counted at the end",
      f"{len(expected) - len(held)} bytes of console output lost" in err, err.strip())

# 2. A reader that goes away (`| head -c 10`): no SIGPIPE, the run goes on, said once, the
#    capture whole.
pcap = os.path.join(WORK, "head.pcap")
reader = subprocess.Popen(["head", "-c", "10"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
process = board("--stop-after", "3", "--pcap", pcap, stdout=reader.stdin)
reader.stdin.close()
status, err = finish(process, 30)
reader.wait()
check(f"console closed by its reader: the run ends at --stop-after (status {status})", status == 0)
check("said once on standard error",
      err.count("the console's reader is gone (Broken pipe): console output is dropped from here on") == 1, err.strip())
check("the capture is whole, with the frames sent", dhcp_only(records(pcap)))

# 3. A capture that cannot be written: a device that takes nothing, and a disk that fills up
#    inside the second frame. The run goes on to its end, the first error is said once, the
#    file ends with its last whole record, the status says it failed.
status, err = finish(board("--stop-after", "3", "--pcap", "/dev/full", stdout=subprocess.DEVNULL), 30)
check(f"--pcap /dev/full: the run ends with status 1 (got {status})", status == 1)
check("its error said once",
      err.count("cannot write capture file '/dev/full': No space left on device") == 1 and err.count("\n") == 1,
      err.strip())
pcap = os.path.join(WORK, "full.pcap")


def small_disk():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (24 + 358 + 100, resource.RLIM_INFINITY))


status, err = finish(board("--stop-after", "8", "--pcap", pcap, stdout=subprocess.DEVNULL, preexec_fn=small_disk), 30)
check(f"a disk full inside the second frame: status 1 (got {status})", status == 1)
check("said once", err.count(f"cannot write capture file '{pcap}': File too large") == 1, err.strip())
frames = records(pcap)
check(f"the capture ends with the first frame, whole ({len(frames) if frames is not None else 'cut'})",
      dhcp_only(frames) and len(frames) == 1)

# 4. Standard output closed at start: the capture does not become the console.
pcap = os.path.join(WORK, "closed.pcap")
status, err = finish(board("--stop-after", "3", "--pcap", pcap, stdout=subprocess.DEVNULL,
                           preexec_fn=lambda: os.close(1)), 30)
check(f"standard output closed: the run ends at --stop-after (status {status})", status == 0, err.strip())
check("the capture holds the frames sent and nothing of the console", dhcp_only(records(pcap)))

# 5. SIGHUP (the terminal closed) ends the run as SIGTERM does, the capture whole.
pcap = os.path.join(WORK, "hup.pcap")
process = board("--pcap", pcap, stdout=subprocess.DEVNULL)
deadline = time.monotonic() + 20
while time.monotonic() < deadline and (not os.path.exists(pcap) or os.path.getsize(pcap) <= 24):
    time.sleep(0.05)
process.send_signal(signal.SIGHUP)
status, err = finish(process, 10)
check(f"SIGHUP ends the run with status 0 (got {status})", status == 0, err.strip())
check("the capture is whole", dhcp_only(records(pcap)))

subprocess.run(["rm", "-rf", WORK])
print(f"emulator outputs: {FAILURES} failed")
sys.exit(1 if FAILURES else 0)
