/* The C hosts' UTF-16 texts, compared with ASCII ones. */
#ifndef KESTRUN_C_HOST_WIDE_TEXT_H
#define KESTRUN_C_HOST_WIDE_TEXT_H

#include <stddef.h>
#include <uchar.h>

/* True when the UTF-16 text holds the ASCII text. */
static inline int holds_text(const char16_t* text, const char* ascii)
{
    for (; *text != 0; ++text) {
        size_t i = 0;
        while (ascii[i] != '\0' && text[i] == (char16_t)(unsigned char)ascii[i])
            ++i;
        if (ascii[i] == '\0') return 1;
    }
    return 0;
}

#endif
