#!/usr/bin/env python3
"""bench/usage.py COMMAND...: runs COMMAND once, its standard input, output
and error thrown away, and prints "cpu_ms wall_ms peak_mib": the CPU time
(user + system of the whole process tree, to the microsecond, where GNU
time rounds to 10 ms), the wall time and the peak resident memory. A
command that fails prints its status and output on standard error and exits
with status 1. bench/alternate_usage.py and bench/image_peers.bash take their
figures from measure().
"""
import os
import sys
import tempfile
import time


def measure(argv, quiet_errors=True):
    """Runs argv and returns (cpu_ms, wall_ms, peak_mib, exit_code, error_text)."""
    errors = tempfile.TemporaryFile()
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            devnull = os.open(os.devnull, os.O_RDWR)
            os.dup2(devnull, 0)
            os.dup2(devnull, 1)
            os.dup2(devnull if quiet_errors else errors.fileno(), 2)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    errors.seek(0)
    text = errors.read().decode(errors="replace")
    errors.close()
    return ((usage.ru_utime + usage.ru_stime) * 1000.0, wall * 1000.0, usage.ru_maxrss / 1024.0,
            os.waitstatus_to_exitcode(status), text)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: usage.py COMMAND...")
    cpu, wall, peak, code, text = measure(sys.argv[1:], quiet_errors=False)
    if code != 0:
        sys.stderr.write(f"usage.py: failed ({code}): {' '.join(sys.argv[1:])}\n{text}")
        sys.exit(1)
    print(f"{cpu:.1f} {wall:.1f} {peak:.1f}")


if __name__ == "__main__":
    main()
