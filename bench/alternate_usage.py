#!/usr/bin/env python3
"""bench/alternate_usage.py: times our command and a peer's in turn over several
runs, by CPU time and peak memory (alternate.py takes wall times).

    alternate_usage.py [--runs N] [--target RATIO] [--memory-limit MIB] \
        [--memory-target RATIO] [--wall-target RATIO] [--usage BENCH_USAGE] TITLE OURS_LABEL OURS_SHELL \
        PEER_LABEL PEER_SHELL [--before SHELL]

Each run starts ours, then the peer (the order swaps every run, so that a
warm cache or a busy neighbour favours neither). A side is a shell text run
by /bin/sh; `--before SHELL` runs untimed before each command (removing an
output that the next run would otherwise update). Each run goes through the
build's bench_usage (bench/usage.cpp; `--usage`, or $BENCH_USAGE, names
it), which takes the figures to the microsecond without a Python process's
memory in the peak. For each side it prints the CPU time (user + system of
the whole process tree), the wall time and the peak resident memory as
min/median/max, then the CPU ratio of ours to the peer's as min/median/max
(the ratio of the two sides' minima, medians and maxima, as
bench/alternate.py prints it), with the target when one is given: the
target holds when the median ratio is within it. `--wall-target` prints
the same for the wall time (for work that waits for the disk),
`--memory-target` for the peak memory, and `--memory-limit` judges our
largest peak against a bound. A command that fails ends the script with its status.
"""
import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(usage, shell_text):
    """One run through bench_usage: (cpu_ms, wall_ms, peak_mib)."""
    run = subprocess.run([usage, "/bin/sh", "-c", "exec " + shell_text], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"alternate_usage.py: command failed ({run.returncode}): {shell_text}\n{run.stderr}")
    cpu, wall, peak = (float(v) for v in run.stdout.split())
    return cpu, wall, peak


def figures(values, digits=0):
    fmt = f"{{:.{digits}f}}"
    return "/".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def ratios(ours, peer, digits=2):
    """Ours over the peer's: min/median/max of each side, and the median ratio."""
    pairs = [(min(ours), min(peer)), (statistics.median(ours), statistics.median(peer)), (max(ours), max(peer))]
    values = [a / b if b > 0 else float("inf") for a, b in pairs]
    return "/".join(f"{v:.{digits}f}" for v in values) + "x", values[1]


def verdict(value, target):
    return f" (target at most {target:.1f}x: {'met' if value <= target else 'MISSED'})"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "5")))
    parser.add_argument("--target", type=float)
    parser.add_argument("--memory-limit", type=float, help="our peak memory limit in MiB")
    parser.add_argument("--memory-target", type=float, help="our peak memory limit as a ratio to the peer's")
    parser.add_argument("--wall-target", type=float, help="our wall time limit as a ratio to the peer's")
    parser.add_argument("--before", default="")
    parser.add_argument("--usage", default=os.environ.get(
        "BENCH_USAGE", os.path.join(HERE, "..", "build", "bench", "bin", "bench_usage")),
        help="the bench_usage program of the build (bench/usage.cpp)")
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
            samples[label].append(measure(args.usage, shell_text))

    print(f"-- {args.title} ({args.runs} runs, min/median/max)")
    for label, _ in sides:
        cpu = [s[0] for s in samples[label]]
        wall = [s[1] for s in samples[label]]
        peak = [s[2] for s in samples[label]]
        print(f"   {label:<44} cpu {figures(cpu):>17} ms  wall {figures(wall):>17} ms  peak {figures(peak, 1):>17} MiB")
    ours = samples[args.ours_label]
    peer = samples[args.peer_label]
    text, median = ratios([s[0] for s in ours], [s[0] for s in peer])
    line = f"   ratio cpu, ours / peer, min/median/max: {text}"
    if args.target is not None:
        line += verdict(median, args.target)
    print(line)
    if args.wall_target is not None:
        text, median = ratios([s[1] for s in ours], [s[1] for s in peer])
        print(f"   ratio wall, ours / peer, min/median/max: {text}" + verdict(median, args.wall_target))
    if args.memory_target is not None:
        text, median = ratios([s[2] for s in ours], [s[2] for s in peer])
        print(f"   ratio peak memory, ours / peer, min/median/max: {text}" + verdict(median, args.memory_target))
    if args.memory_limit is not None:
        peak = max(s[2] for s in ours)
        state = "met" if peak <= args.memory_limit else "MISSED"
        print(f"   our peak memory: {peak:.1f} MiB (limit {args.memory_limit:.0f} MiB: {state})")


if __name__ == "__main__":
    main()
