#!/usr/bin/env python3
"""Runs two commands in turn, ROUNDS times each, and prints the wall time of
each (min / median / max) and the ratio of ours to the peer's.

    alternate.py LABEL ROUNDS -- OUR COMMAND... -- PEER COMMAND...

Alternating the runs spreads any change in the machine's load over both
sides. Standard output and error of the commands are thrown away; a run
that fails stops the benchmark.
"""
import os
import statistics
import sys
import time


def wall_seconds(argv):
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                          file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    spent = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return spent


def main():
    label, rounds, *rest = sys.argv[1:]
    split = [i for i, word in enumerate(rest) if word == "--"]
    ours, peer = rest[split[0] + 1:split[1]], rest[split[1] + 1:]
    wall_seconds(ours)  # warm the page cache for both
    wall_seconds(peer)
    a, b = [], []
    for _ in range(int(rounds)):
        a.append(wall_seconds(ours))
        b.append(wall_seconds(peer))

    def ms(values):
        return "min %7.2f  median %7.2f  max %7.2f ms" % (
            min(values) * 1e3, statistics.median(values) * 1e3, max(values) * 1e3)

    print(f"{label}: ours  {ms(a)}")
    print(f"{label}: peer  {ms(b)}")
    print(f"{label}: ratio min {min(a) / min(b):5.2f}x  median {statistics.median(a) / statistics.median(b):5.2f}x"
          f"  max {max(a) / max(b):5.2f}x")


if __name__ == "__main__":
    main()
