#!/usr/bin/env bash
# bench/serial_pad.sh BUILD: "pad com ... test performance send" of 16 MiB in
# 1005-byte chunks (15 whole 67-byte messages) into the simulator's serial pad (a pseudo-terminal that the
# pad's thread reads), side by side with dd writing the same bytes in the
# same blocks into that pseudo-terminal. The pad counts what arrives, so both
# runs are checked to deliver every byte.
set -euo pipefail
build=$1
bytes=$((16 << 20))
chunk=1005
python3 - "$build" "$bytes" "$chunk" <<'PY'
import ctypes, os, subprocess, sys, time

build, wanted, chunk = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
chunks = wanted // chunk
total = chunks * chunk
sim = ctypes.CDLL(os.path.join(build, "lib", "libqelPadCom.so"))
sim.qelsim_serial_open.restype = ctypes.c_uint32
sim.qelsim_serial_wait.argtypes = [ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint32]
sim.qelsim_serial_get.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint64)]
name = ctypes.create_string_buffer(256)
pad = sim.qelsim_serial_open(0, name, 256)
if pad == 0:
    sys.exit("no serial pad")
path = name.value.decode()

def counted():
    value = ctypes.c_uint64()
    sim.qelsim_serial_get(pad, b"bytes", ctypes.byref(value))
    return value.value

def timed(label, command, stdin=None):
    before = counted()
    start = time.monotonic()
    subprocess.run(command, input=stdin, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if sim.qelsim_serial_wait(pad, before + total, 60000) != 0:
        sys.exit(label + ": the pad did not get every byte")
    ms = (time.monotonic() - start) * 1000
    print("%-62s %6.0f ms %8.1f MiB/s" % (label, ms, total / (1 << 20) / (ms / 1000)))

# A byte count that is a multiple of the chunk gets one chunk more.
byte_count = total - chunk
script = 'pad com "%s" test performance send %d %d\n' % (path, byte_count, chunk)
timed("pad com test performance send (%d bytes, %d-byte chunks)" % (total, chunk),
      [os.path.join(build, "bin", "kestrun-run"), "--quiet", "-"], script.encode())
timed("dd bs=%d of=<the same pseudo-terminal>" % chunk,
      ["dd", "if=/dev/zero", "of=" + path, "bs=%d" % chunk, "count=%d" % chunks, "status=none"])
sim.qelsim_serial_close(pad)
PY
