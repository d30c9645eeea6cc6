/*
 * kestrun.h: the C interface of libkestrun.so, the script engine for
 * signature pads.
 *
 * A host loads the library by its path, such as
 * dlopen("/path/to/build/release/lib/libkestrun.so", RTLD_NOW | RTLD_LOCAL)
 * (the bare name "libkestrun.so" is found only in the folders that the
 * dynamic loader searches, which the build's folder is not), resolves these
 * ten functions by name and drives the engine through them.
 *
 * Texts are NUL-terminated UTF-16 (char16_t); counts "in characters" are
 * UTF-16 units. A null text pointer where a text is read counts as the empty
 * text. No function lets a C++ exception or a signal escape.
 *
 * Results. Every function except Initialize, Deinitialize and
 * RegisterLoggingCallBackProcedure returns 0 on success, or the handle of a
 * kept exception, which the host reads with GetExceptionType,
 * GetExceptionCode, GetExceptionName and GetExceptionMessage. The value 1 means
 * that the library could not be started, so no exception could be kept.
 * The library keeps the sixteen most recent exceptions; an older handle, or
 * one issued before Deinitialize, is no longer found (reading it fails with a
 * new handle of an EArgumentException). Out-parameters are written only when
 * the call succeeds.
 * A function that returns a handle logs "Exception caught: ..." first, and
 * each exception read logs what it read ("GetExceptionMessage
 * exceptionHandle: N = TEXT"; GetExceptionCode with `code` NULL reads and
 * logs nothing). The line reaches the logging callback on the calling
 * thread before the function returns, entering the callback again when the
 * read is made from inside it; while another thread is in the callback,
 * that thread hands it over instead.
 *
 * Starting. ExecScript, TerminateScriptProcessing, GetVariable and the four
 * exception reads start the library first when it is not started yet, so
 * calling Initialize is optional. RegisterLoggingCallBackProcedure and
 * Deinitialize never start it.
 *
 * Threads. Several host threads may run scripts at once; scripts in
 * different script contexts interleave one command at a time. Scripts of one
 * context take turns: an ExecScript on a context in which another thread runs
 * a script waits until that script has ended. The thread that runs a script
 * in a context may run further scripts or commands in it (from the logging
 * callback, or through the "context" prefix). Where waiting could never end
 * (the other script waits for this thread, or the call comes from the
 * logging callback in the middle of a command), ExecScript returns an
 * EContextDeadlockException instead of waiting. The "context" prefix waits
 * and refuses in the same way.
 * TerminateScriptProcessing and GetVariable may be called from any thread,
 * also from inside the logging callback.
 *
 * The logging callback outside a call. The library also calls the logging
 * callback where no call of the host is under way on that thread: on the
 * pad library's threads (pads arriving and leaving, also while Initialize,
 * a first call or the command "padComManager reset" waits for them), on the
 * library's worker threads, and on the host's own thread during Initialize
 * and Deinitialize. Another thread may be waiting for that callback to
 * return, so from there nothing waits for the engine: ExecScript returns an
 * EContextDeadlockException (or 1 while the library is not started yet),
 * Deinitialize returns 1 and frees nothing, and the other functions return 1
 * instead of waiting for a start or a stop under way; GetVariable waits at
 * most its 100 ms.
 *
 * Stopping. Deinitialize may be called from any thread: it asks every
 * running script to stop, waits until every call of the library on other
 * threads has returned, and only then frees the library; calls made
 * meanwhile wait for the stop and then start the library anew. Called from
 * inside a call of the library (the logging callback during a script, or on
 * a thread of the library, see above) it frees nothing and returns 1; the
 * script goes on. Once started, the library stays loaded until the process
 * exits, also when the host unloads it. A host that ends (returns
 * from main, calls exit, or unloads the library) without Deinitialize is
 * stopped the same way while the process exits, and what its scripts hold
 * is saved. That stop calls no host code: the logging callback may be gone
 * by then (a host in Python through ctypes tears its runtime down before
 * the exit handlers run), so it gets none of the stop's log, and a save that
 * fails there is told on standard error ("kestrun: ERROR: ..."). That stop
 * is the last: the library never starts again. Initialize and the functions that would start
 * it return 1 at once when called afterwards (by threads still running while
 * the process exits), and so do the calls that waited for that stop.
 */
#ifndef KESTRUN_H
#define KESTRUN_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The host's logging callback. It receives each piece of log text as a
 * NUL-terminated UTF-16 text that is valid only during the call. A piece that
 * starts a new log line begins with CR LF; a piece without it continues the
 * current line. It is called on whichever thread logs: the host's threads
 * during calls, and the threads on which the pad library reports devices.
 */
typedef void (*KestrunLoggingCallBack)(const char16_t* text);

/*
 * Starts the library: log chain, exception registry, pad manager, command
 * processor with its command sets and the default script context "" (the
 * empty name). Returns 0 when the library is started (now or before), 1 when
 * it cannot be started.
 */
uint32_t Initialize(void);

/*
 * Stops the library and frees everything it holds: script contexts and their
 * variables, kept exceptions, pads. Running scripts are asked to stop first
 * and waited for (see "Stopping" above). Does nothing when it is not started.
 * The logging callback stays registered. Returns 0, or 1 when called from
 * inside a call of the library or from the logging callback (the logging
 * callback during a script, on a thread of the library, or during a start
 * or stop), in which case nothing is freed.
 */
uint32_t Deinitialize(void);

/*
 * Sets the logging callback; NULL removes it. May be called at any time, also
 * before the start (the callback then receives the start-up log). Takes effect
 * with the next log text. Returns 0.
 */
uint32_t RegisterLoggingCallBackProcedure(KestrunLoggingCallBack callback);

/*
 * Runs `script` in the script context `contextName` on the calling thread and
 * returns when it ends. Lines end at CR, LF or CR LF; commands on one line are
 * separated by ";". A command that fails (non-zero "cmdRes") does not stop the
 * script; a command that matches nothing ends it without an exception. An
 * exception raised by a command ends the script and its handle is returned.
 * `runResult` (may be NULL) receives the run result when the call returns 0:
 * 0 when the script ran to its end (or to "exit", or was terminated), 1 when
 * it ended on a command that matched nothing (a typo, for instance).
 * An unknown context name returns the handle of an EContextNotFound.
 *
 * A return of 0 means that every write the call made is in its file. A
 * mounted zip and the ps writer hold their writes and save them in one
 * rewrite; the end of each ExecScript call (also of one made from the
 * logging callback, and of one whose script ended with an exception or was
 * stopped) saves what the call's script context holds. An item kept open
 * across commands (the file of "pad signature taking start" or of "pad hid
 * stream N create from file") reaches its zip only at the command that
 * closes it, and a failed save that the script itself caught ("secure")
 * does not fail the call.
 * A save that fails drops the changes held for that zip. The failure goes to
 * the command or the call's end that made the save, and to each call of the
 * same context still under way further out on the thread (the call that the
 * logging callback interrupted) that made some of the dropped changes: that
 * call returns its handle when it ends, though its later commands succeeded.
 * An outer call that made none of them is not told. A call that fails for
 * another reason names a failed save of its end after its own message ("...;
 * The changes held for the zip file ..."). A command of another context that
 * needs the save of those changes first (it writes the zip, or opens,
 * replaces or measures the file) fails instead with "The zip file "NAME"
 * holds changes of another script context that could not be saved: ...", and
 * nothing is dropped: the owner keeps its changes and hears at its own next
 * save.
 */
uint32_t ExecScript(const char16_t* contextName, const char16_t* script, int32_t* runResult);

/*
 * Asks every script that is running when it is called to stop before its
 * next command; long commands stop between their steps. Returns at once.
 * Scripts started afterwards (by any thread) are not affected, and a script
 * started by another thread never cancels the request for those already
 * running. Returns 0.
 * While the library is started and no Deinitialize is under way, the call
 * takes no lock and allocates nothing, so that a host may make it from a
 * signal handler during that time (kestrun-run does).
 */
uint32_t TerminateScriptProcessing(void);

/*
 * Reads the variable `variableName` (member and index paths such as a.b[2]
 * allowed) of the script context `contextName` as text.
 * `length` is required: on entry it holds the capacity of `buffer` in
 * characters, NUL included; on return the value's length without the NUL.
 * When length + 1 fits, the value and a NUL are copied; when it does not fit
 * and the capacity is above 0, an empty text is written; with capacity 0 or
 * below nothing is written (ask with 0, then call again with length + 1).
 * The value is never cut. While a command holds the engine for more than
 * 100 ms the call returns 0 with an empty text and length 0.
 */
uint32_t GetVariable(const char16_t* contextName, const char16_t* variableName, char16_t* buffer, int32_t* length);

/*
 * The type text of a kept exception ("QelException", "ForeignException", ...).
 * `bufferSizeBytes` counts BYTES: when `buffer` is given, min(size / 2, text
 * length) characters and then a NUL are copied, so the buffer needs room for
 * one more character than size / 2. `lengthBytes` (may be NULL) receives the
 * text length times 2. A negative size counts as 0.
 */
uint32_t GetExceptionType(uint32_t handle, char16_t* buffer, int32_t bufferSizeBytes, int32_t* lengthBytes);

/*
 * The unsigned code of a kept exception (4294967295 for wrapped exceptions).
 * With `code` NULL nothing is looked up and 0 is returned.
 */
uint32_t GetExceptionCode(uint32_t handle, uint32_t* code);

/*
 * The name and the message of a kept exception (for a wrapped exception the
 * name is the class name, such as "EContextNotFound"). `bufferSize` counts
 * CHARACTERS: when `buffer` is given, min(size, text length) characters and
 * then a NUL are copied, so the buffer needs room for size + 1 characters.
 * `length` (may be NULL) receives the text length in characters.
 * A negative size counts as 0.
 */
uint32_t GetExceptionName(uint32_t handle, char16_t* buffer, int32_t bufferSize, int32_t* length);
uint32_t GetExceptionMessage(uint32_t handle, char16_t* buffer, int32_t bufferSize, int32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* KESTRUN_H */
