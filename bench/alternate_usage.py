#!/usr/bin/env python3
"""bench/alternate_usage.py: times our command and a peer's in turn over several
runs, by CPU time and peak memory (alternate.py takes wall times).

    alternate_usage.py [--runs N] [--target RATIO] [--memory-limit MIB] \
        TITLE OURS_LABEL OURS_SHELL PEER_LABEL PEER_SHELL [--before SHELL]

Each run starts ours, then the peer (the order swaps every run, so that a
warm cache or a busy neighbour favours neither). A side is a shell text run
by /bin/sh; `--before SHELL` runs untimed before each command (removing an
output that the next run would otherwise update). For each side it prints
the CPU time (user + system of the whole process tree) and the peak resident
memory as min/median/max, then the ratio of the CPU medians, with the target
when one is given. A command that fails ends the script with its status.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def measure(shell_text):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            devnull = os.open(os.devnull, os.O_RDWR)
            os.dup2(devnull, 0)
            os.dup2(devnull, 1)
            os.execv("/bin/sh", ["sh", "-c", "exec " + shell_text])
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"alternate_usage.py: command failed ({os.waitstatus_to_exitcode(status)}): {shell_text}")
    return (usage.ru_utime + usage.ru_stime) * 1000.0, wall * 1000.0, usage.ru_maxrss / 1024.0


def figures(values, digits=0):
    fmt = f"{{:.{digits}f}}"
    return "/".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    parser.add_argument("--target", type=float)
    parser.add_argument("--memory-limit", type=float, help="our peak memory limit in MiB")
    parser.add_argument("--before", default="")
    parser.add_argument("title")
    parser.add_argument("ours_label")
    parser.add_argument("ours")
    parser.add_argument("peer_label")
    parser.add_argument("peer")
    args = parser.parse_args()

    sides = [(args.ours_label, args.ours), (args.peer_label, args.peer)]
    samples = {label: [] for label, _ in sides}
    for run in range(args.runs):
        order = sides if run % 2 == 0 else sides[::-1]
        for label, shell_text in order:
            if args.before:
                subprocess.run(["/bin/sh", "-c", args.before], check=True)
            samples[label].append(measure(shell_text))

    print(f"-- {args.title} ({args.runs} runs, min/median/max)")
    for label, _ in sides:
        cpu = [s[0] for s in samples[label]]
        wall = [s[1] for s in samples[label]]
        peak = [s[2] for s in samples[label]]
        print(f"   {label:<44} cpu {figures(cpu):>17} ms  wall {figures(wall):>17} ms  peak {figures(peak, 1):>17} MiB")
    ours_cpu = statistics.median(s[0] for s in samples[args.ours_label])
    peer_cpu = statistics.median(s[0] for s in samples[args.peer_label])
    ratio = ours_cpu / peer_cpu if peer_cpu > 0 else float("inf")
    line = f"   ratio (median cpu, ours / peer): {ratio:.2f}x"
    if args.target is not None:
        line += f" (target at most {args.target:.1f}x: {'met' if ratio <= args.target else 'MISSED'})"
    print(line)
    if args.memory_limit is not None:
        peak = max(s[2] for s in samples[args.ours_label])
        verdict = "met" if peak <= args.memory_limit else "MISSED"
        print(f"   our peak memory: {peak:.1f} MiB (limit {args.memory_limit:.0f} MiB: {verdict})")


if __name__ == "__main__":
    main()
