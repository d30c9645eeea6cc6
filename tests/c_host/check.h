/* The C hosts' one check: a condition that does not hold is told on
 * standard error with its place, and counted in `failures`, which the host
 * returns from main. */
#ifndef KESTRUN_C_HOST_CHECK_H
#define KESTRUN_C_HOST_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                                    \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

#endif
