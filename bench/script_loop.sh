#!/usr/bin/env bash
# bench/script_loop.sh BUILD: the cost of one pass of a counting loop and of a
# function call in kestrun-run beside the same loops in tclsh 8.6, at top
# level and inside a proc, and (so that the next gap is on record) in jimsh,
# python3 and lua5.4 (installed when missing). Each figure is the CPU time
# (user + system) of a run with N passes less that of a run with N = 0, so
# program start, library start and shutdown drop out; N is raised for each
# program until its loop takes a measurable time. The programs then run in
# turn, one run each per round, and every figure and every ratio to
# kestrun-run is printed as min / median / max over the rounds.
#
#   counting loop:  $simple $i = 0 / while ($i < N) / $i = $i + 1 / end
#   call loop:      the same with ten "call"s of an empty function in the
#                   body; the cost of a call is a tenth of the call loop's
#                   pass less the counting loop's pass, in the same round.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" tcl jimsh lua5.4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/bench.py" <<'PY'
import os, statistics, sys

build, work = sys.argv[1:3]
run = os.path.join(build, "bin", "kestrun-run")

# The call loop calls the function CALLS times per pass, so that the calls
# stand out of the loop's own cost.
CALLS = 10
KESTRUN = {
    "loop": '$simple $i = 0\nwhile ($i < {n})\n$i = $i + 1\nend\n',
    "call": 'function "f"\nend\n$simple $i = 0\nwhile ($i < {n})\n' + 'call "f"\n' * CALLS + '$i = $i + 1\nend\n',
}
TCL_BODY = {
    "loop": "set i 0\nwhile {{$i < {n}}} {{\n  set i [expr {{$i + 1}}]\n}}\n",
    "call": "set i 0\nwhile {{$i < {n}}} {{\n" + "  f\n" * CALLS + "  set i [expr {{$i + 1}}]\n}}\n",
}

def tcl(kind, n, in_proc):
    body = TCL_BODY[kind].format(n=n)
    text = "proc f {} {}\n"
    if in_proc:
        text += "proc main {} {\n" + body + "}\nmain\n"
    else:
        text += body
    return text

def cpu_seconds(argv):
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return usage.ru_utime + usage.ru_stime


def passes_for(make_argv):
    """N such that a run with N passes spends at least 0.4 s more than one
    with none."""
    start = min(cpu_seconds(make_argv(0)) for _ in range(3))
    n = 1000
    while True:
        spent = cpu_seconds(make_argv(n)) - start
        if spent >= 0.4 or n >= 1 << 26:
            return n
        n *= 2 if spent > 0.1 else 8


def kestrun_argv(kind):
    def make(n):
        path = os.path.join(work, f"{kind}{n}.ks")
        with open(path, "w") as f:
            f.write(KESTRUN[kind].format(n=n))
        return [run, "--quiet", path]
    return make


def tcl_argv(kind, in_proc):
    def make(n):
        path = os.path.join(work, f"{kind}{n}{'p' if in_proc else ''}.tcl")
        with open(path, "w") as f:
            f.write(tcl(kind, n, in_proc))
        return ["/usr/bin/tclsh8.6", path]
    return make


# The other peers: the same two loops, each at its top level.
OTHER = {
    "jimsh": ("/usr/bin/jimsh", "tcl", lambda kind, n: tcl(kind, n, False)),
    "python3": ("/usr/bin/python3", "py", lambda kind, n: (
        "def f():\n    pass\ni = 0\nwhile i < {n}:\n".format(n=n)
        + ("    f()\n" * CALLS if kind == "call" else "") + "    i = i + 1\n")),
    "lua5.4": ("/usr/bin/lua5.4", "lua", lambda kind, n: (
        "local function f() end\nlocal i = 0\nwhile i < {n} do\n".format(n=n)
        + ("  f()\n" * CALLS if kind == "call" else "") + "  i = i + 1\nend\n")),
}


def other_argv(name, kind):
    program, suffix, text = OTHER[name]
    def make(n):
        path = os.path.join(work, f"{name}-{kind}{n}.{suffix}")
        with open(path, "w") as f:
            f.write(text(kind, n))
        return [program, path]
    return make


# Every program in the order of the output; kestrun-run first.
PROGRAMS = [("kestrun-run", kestrun_argv), ("tclsh top level", lambda kind: tcl_argv(kind, False)),
            ("tclsh in a proc", lambda kind: tcl_argv(kind, True))]
PROGRAMS += [(name, lambda kind, name=name: other_argv(name, kind)) for name in OTHER]
ROUNDS = int(os.environ.get("SCRIPT_LOOP_ROUNDS", "7"))

runs = {}
for name, argv in PROGRAMS:
    for kind in ("loop", "call"):
        make = argv(kind)
        runs[name, kind] = (make, passes_for(make))

# One round: each program's two loops, each with its N and with none, in
# turn; a round's figures are seconds per pass and per call.
loops = {name: [] for name, _ in PROGRAMS}
calls = {name: [] for name, _ in PROGRAMS}
for _ in range(ROUNDS):
    for name, _ in PROGRAMS:
        per_pass = {}
        for kind in ("loop", "call"):
            make, n = runs[name, kind]
            empty = cpu_seconds(make(0))
            per_pass[kind] = (cpu_seconds(make(n)) - empty) / n
        loops[name].append(per_pass["loop"])
        calls[name].append((per_pass["call"] - per_pass["loop"]) / CALLS)


def spread(values, unit):
    return "min %8.3f  median %8.3f  max %8.3f %s" % (
        min(values) * unit, statistics.median(values) * unit, max(values) * unit, "us" if unit == 1e6 else "x")


print(f"{ROUNDS} rounds; times in microseconds, ratios kestrun-run / peer in the same round")
for label, figures in (("counting loop, one pass", loops), ("function call", calls)):
    ours = figures["kestrun-run"]
    for name, _ in PROGRAMS:
        print(f"{label + ': ' + name:42} {spread(figures[name], 1e6)}")
        if name != "kestrun-run":
            ratios = [a / b for a, b in zip(ours, figures[name])]
            print(f"{'   kestrun-run / ' + name:42} {spread(ratios, 1)}")
PY
python3 "$work/bench.py" "$build" "$work"
