#!/usr/bin/env bash
# bench/script_loop.sh BUILD: the cost of one pass of a counting loop and of a
# function call in kestrun-run beside the same loops in tclsh 8.6, at top
# level and inside a proc, and (so that the next gap is on record) in jimsh,
# python3 and lua5.4 (installed when missing). Each figure is the CPU time (user + system) of a
# run with N passes less that of a run with N = 0, so program start,
# library start and shutdown drop out; N doubles until the loop itself takes
# a measurable time, and each run is the best of several.
#
#   counting loop:  $simple $i = 0 / while ($i < N) / $i = $i + 1 / end
#   call loop:      the same with ten "call"s of an empty function in the
#                   body; the cost of a call is a tenth of the call loop's
#                   pass less the counting loop's pass.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" tcl jimsh lua5.4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/bench.py" <<'PY'
import os, subprocess, sys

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

def best(argv, repeat=5):
    return min(cpu_seconds(argv) for _ in range(repeat))

def per_pass(make_argv):
    """Seconds per pass: (t(N) - t(0)) / N with N raised until t(N) - t(0) >= 0.5 s."""
    start = best(make_argv(0))
    n = 1000
    while True:
        spent = best(make_argv(n), 3) - start
        if spent >= 0.5 or n >= 1 << 26:
            # The figure itself from more runs: the call's cost is the
            # difference of two such figures.
            return (best(make_argv(n), 5) - start) / n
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

k_loop = per_pass(kestrun_argv("loop"))
k_call = (per_pass(kestrun_argv("call")) - k_loop) / CALLS
t_loop = per_pass(tcl_argv("loop", False))
t_call = (per_pass(tcl_argv("call", False)) - t_loop) / CALLS
p_loop = per_pass(tcl_argv("loop", True))
p_call = (per_pass(tcl_argv("call", True)) - p_loop) / CALLS

def us(s):
    return f"{s * 1e6:9.3f} us"

print(f"{'counting loop, one pass: kestrun-run':46} {us(k_loop)}")
print(f"{'counting loop, one pass: tclsh top level':46} {us(t_loop)}   kestrun/tcl {k_loop / t_loop:6.1f}x")
print(f"{'counting loop, one pass: tclsh in a proc':46} {us(p_loop)}   kestrun/tcl {k_loop / p_loop:6.1f}x")
print(f"{'function call: kestrun-run':46} {us(k_call)}")
print(f"{'function call: tclsh top level':46} {us(t_call)}   kestrun/tcl {k_call / t_call:6.1f}x")
print(f"{'function call: tclsh in a proc':46} {us(p_call)}   kestrun/tcl {k_call / p_call:6.1f}x")
for name in OTHER:
    o_loop = per_pass(other_argv(name, "loop"))
    o_call = (per_pass(other_argv(name, "call")) - o_loop) / CALLS
    print(f"{'counting loop, one pass: ' + name:46} {us(o_loop)}   kestrun/{name} {k_loop / o_loop:6.1f}x")
    print(f"{'function call: ' + name:46} {us(o_call)}   kestrun/{name} {k_call / o_call:6.1f}x")
PY
python3 "$work/bench.py" "$build" "$work"
