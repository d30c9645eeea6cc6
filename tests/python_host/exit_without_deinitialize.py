#!/usr/bin/env python3
"""A host in Python (ctypes) that registers a logging callback, runs scripts
and returns without Deinitialize. The library then stops while the process
exits, after Python has torn its runtime down: that stop must call no host
code (the callback's Python code is gone), must still save what a script
holds, and must tell a failed save on standard error.

    exit_without_deinitialize.py LIBDIR            runs every case, each in a child
    exit_without_deinitialize.py LIBDIR CASE DIR   one case (the child)

Exit status 0 when every case held; each failed check prints a line.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile


def utf16(text):
    """A NUL-terminated UTF-16 text for a const char16_t* argument."""
    return ctypes.create_string_buffer((text + "\0").encode("utf-16-le"))


def child(libdir, case, folder):
    lib = ctypes.CDLL(os.path.join(libdir, "libkestrun.so"))
    lib.ExecScript.restype = ctypes.c_uint32
    lib.ExecScript.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]
    callback_type = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
    lines = []

    def on_log(text):
        units = ctypes.cast(text, ctypes.POINTER(ctypes.c_uint16))
        length = 0
        while units[length] != 0:
            length += 1
        lines.append(ctypes.string_at(text, 2 * length).decode("utf-16-le", "replace"))

    callback = callback_type(on_log)
    lib.RegisterLoggingCallBackProcedure.argtypes = [callback_type]
    lib.RegisterLoggingCallBackProcedure(callback)

    def run(script):
        result = ctypes.c_int32(-1)
        handle = lib.ExecScript(utf16(""), utf16(script), ctypes.byref(result))
        if handle != 0 or result.value != 0:
            print("script failed (handle %d, result %d): %s" % (handle, result.value, script))
            sys.exit(1)

    zip_path = os.path.join(folder, "z.zip")
    run('print "x"')
    if case in ("kept", "lost"):
        # A stream kept open across calls: its item reaches the zip only at
        # the stop, which is the one at the exit here.
        run('al mount "zip" "z" "%s" "create"\nfs file "z://old.txt" write "kept"\n'
            'pad signature taking start "z://sig.bin"' % zip_path)
    if case == "lost":
        # The zip's folder goes: the save at the exit fails.
        shutil.rmtree(folder)
    if len(lines) == 0:
        print("the callback received nothing")
        sys.exit(1)
    # The callback object stays referenced until Python's own end.
    sys.stdout.flush()
    return 0


def main():
    libdir = sys.argv[1]
    if len(sys.argv) > 2:
        return child(libdir, sys.argv[2], sys.argv[3])
    failures = 0
    for case in ("print", "kept", "lost"):
        folder = tempfile.mkdtemp(prefix="kestrun_python_host_")
        run = subprocess.run([sys.executable, __file__, libdir, case, folder], capture_output=True, text=True,
                             timeout=120)
        problems = []

        def check(condition, what):
            if not condition:
                problems.append(what)

        check(run.returncode == 0, "exit status %d" % run.returncode)
        if case == "kept":
            try:
                with zipfile.ZipFile(os.path.join(folder, "z.zip")) as z:
                    check(z.testzip() is None, "the zip is damaged")
                    check(sorted(z.namelist()) == ["old.txt", "sig.bin"], "the zip holds %s" % z.namelist())
            except (OSError, zipfile.BadZipFile) as e:
                check(False, "the zip cannot be read: %s" % e)
        if case == "lost":
            zip_path = os.path.join(folder, "z.zip")
            # The zip holds nothing unsaved between the calls: the stream's
            # write at the stop finds its file gone.
            check(run.stderr == 'kestrun: ERROR: writing back "z://sig.bin" failed: Cannot open file "%s". '
                                'No such file or directory\n' % zip_path,
                  "standard error does not tell the failed save in one line")
        else:
            check(run.stderr == "", "standard error is not empty")
        if problems:
            failures += 1
            output = run.stdout + run.stderr
            print("%s: %s\n--- output (its end) ---\n%s" % (case, "; ".join(problems), output[-3000:]))
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
