/*
 * A host written in C11 whose main returns without Deinitialize while two
 * threads of its own loop on ExecScript, each in a script context of its
 * own. The library stops once, in its exit handler, after the calls under
 * way have returned; a call made after that stop returns 1 at once and
 * starts nothing, also while the process goes on to destroy the static
 * objects of the library and of those it loaded with the threads still
 * calling (the sanitizers of the test build see any use of a destroyed
 * object). That stop runs no host code: the lines it logs ("shutdown start",
 * "shutdown done") never reach the callback. The host's own exit handler,
 * registered before the library's and so run after it, checks that, that
 * the calls of both threads now return 1, and that no call failed
 * otherwise. Exit code 0 when every check holds; each failed
 * check prints a line.
 */
/* POSIX threads, which the thread sanitizer follows (it does not see C11's
 * thrd_create), and nanosleep. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kestrun.h"

#include "check.h"
#include "wide_text.h"

static atomic_int shutdown_starts;
static atomic_int shutdown_dones;

/* A looping thread's context and what its calls returned. */
struct looper {
    const char16_t* context;
    atomic_int ran;     /* 0: the script ran */
    atomic_int refused; /* 1: the library is not started */
    atomic_int failed;  /* a handle of an exception */
};

static struct looper loopers[2] = {{.context = u"a"}, {.context = u"b"}};

static void on_log(const char16_t* text)
{
    if (holds_text(text, "shutdown start")) atomic_fetch_add(&shutdown_starts, 1);
    if (holds_text(text, "shutdown done")) atomic_fetch_add(&shutdown_dones, 1);
}

/* Calls ExecScript until the process ends. */
static void* loop_on_exec_script(void* argument)
{
    struct looper* self = argument;
    for (;;) {
        int32_t run_result = -1;
        const uint32_t handle = ExecScript(self->context, u"$simple $n = 1\n$n = $n + 1", &run_result);
        if (handle == 0) atomic_fetch_add(&self->ran, 1);
        else if (handle == 1) atomic_fetch_add(&self->refused, 1);
        else atomic_fetch_add(&self->failed, 1);
    }
    return NULL;
}

/* Waits up to five seconds until both counts reach `least`. */
static int wait_until_both(atomic_int* first, atomic_int* second, int least)
{
    const struct timespec millisecond = {.tv_sec = 0, .tv_nsec = 1000000};
    for (int waited = 0; waited < 5000; ++waited) {
        if (atomic_load(first) >= least && atomic_load(second) >= least) return 1;
        nanosleep(&millisecond, NULL);
    }
    return 0;
}

static void check_stop(void)
{
    CHECK(wait_until_both(&loopers[0].refused, &loopers[1].refused, 100));
    CHECK(ExecScript(u"", u"$simple $late = 1", NULL) == 1);
    CHECK(Initialize() == 1);
    CHECK(atomic_load(&shutdown_starts) == 0);
    CHECK(atomic_load(&shutdown_dones) == 0);
    CHECK(atomic_load(&loopers[0].failed) == 0 && atomic_load(&loopers[1].failed) == 0);
    if (failures != 0) {
        fprintf(stderr,
                "%d check(s) failed at the exit: \"shutdown start\" %d, \"shutdown done\" %d times in the callback\n",
                failures, atomic_load(&shutdown_starts), atomic_load(&shutdown_dones));
        _Exit(1);
    }
}

int main(void)
{
    CHECK(atexit(check_stop) == 0);
    CHECK(RegisterLoggingCallBackProcedure(on_log) == 0);
    int32_t run_result = -1;
    CHECK(ExecScript(u"", u"script context \"a\" create\nscript context \"b\" create", &run_result) == 0);
    CHECK(run_result == 0);
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i)
        CHECK(pthread_create(&threads[i], NULL, loop_on_exec_script, &loopers[i]) == 0);
    /* Both threads are under way, most likely inside a call, when main returns. */
    CHECK(wait_until_both(&loopers[0].ran, &loopers[1].ran, 20));
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
