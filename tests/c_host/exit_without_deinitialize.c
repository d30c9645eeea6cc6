/*
 * A host written in C11 that returns from main without calling Deinitialize:
 * a script starts the library, the host then registers its logging callback
 * and runs a second script, which makes what the library made after its
 * start hold something at the exit: a zip mount with a change held for its
 * file, a packed-stream writer, an image handler of the image library
 * (loaded by that script). The library stops in its exit handler, whose log
 * lines now reach the callback; nothing that stop reads may be gone by then,
 * which the sanitizers of the test build check (a read of a destroyed object
 * ends the program with an error, a handler left undeleted is a leak). The
 * host's own exit handler, registered before the library's and so run after
 * it, checks that the stop ran to its last line and saved the zip's entry.
 * Exit code 0 when every check holds; each failed check prints a line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrun.h"

#include "check.h"
#include "wide_text.h"

static int shutdown_done = 0;
static char zip_path[512];
static char writer_path[512];

static void on_log(const char16_t* text)
{
    if (holds_text(text, "shutdown done")) shutdown_done = 1;
}

/* The ASCII text as UTF-16, in `wide` of `size` units. */
static void widen(const char* ascii, char16_t* wide, size_t size)
{
    size_t i = 0;
    for (; ascii[i] != '\0' && i + 1 < size; ++i)
        wide[i] = (char16_t)(unsigned char)ascii[i];
    wide[i] = 0;
}

/* The little-endian number in `count` bytes. */
static uint32_t little_endian(const unsigned char* bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

/* The change held for the zip was saved by the stop: the zip's directory
 * names one entry, "a.txt", of 4 bytes with the CRC-32 of "held". An empty
 * zip, or one whose entry lost its content, fails. */
static int holds_saved_entry(const char* path)
{
    unsigned char zip[1024];
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    const size_t size = fread(zip, 1, sizeof zip, file);
    fclose(file);
    /* The end record closes a zip without a comment: 22 bytes. */
    if (size < 22) return 0;
    const unsigned char* end = zip + size - 22;
    if (memcmp(end, "PK\5\6", 4) != 0 || little_endian(end + 10, 2) != 1) return 0;
    const uint32_t at = little_endian(end + 16, 4);
    if (at > size || size - at < 46 + 5) return 0;
    const unsigned char* entry = zip + at;
    return memcmp(entry, "PK\1\2", 4) == 0 && little_endian(entry + 16, 4) == 0x125D88D1u &&
           little_endian(entry + 24, 4) == 4 && little_endian(entry + 28, 2) == 5 &&
           memcmp(entry + 46, "a.txt", 5) == 0;
}

static void check_stop(void)
{
    int failed = 0;
    if (!shutdown_done) {
        fprintf(stderr, "the library did not stop at the exit: no \"shutdown done\" was logged\n");
        failed = 1;
    }
    if (!holds_saved_entry(zip_path)) {
        fprintf(stderr, "the stop did not save the entry held for the zip %s\n", zip_path);
        failed = 1;
    }
    remove(zip_path);
    remove(writer_path);
    if (failed) _Exit(1);
}

int main(void)
{
    CHECK(atexit(check_stop) == 0);
    int32_t run_result = -1;
    CHECK(ExecScript(u"", u"$simple $a = 1", &run_result) == 0);
    CHECK(run_result == 0);
    CHECK(RegisterLoggingCallBackProcedure(on_log) == 0);

    const char* folder = getenv("TMPDIR");
    snprintf(zip_path, sizeof zip_path, "%s/c_host_exit_held.zip", folder != NULL ? folder : "/tmp");
    snprintf(writer_path, sizeof writer_path, "%s/c_host_exit_writer.zip", folder != NULL ? folder : "/tmp");
    remove(zip_path);
    char script[2048];
    snprintf(script, sizeof script,
             "print \"logged\"\n$a = $a + 1\n"
             "al mount \"zip\" \"z\" \"%s\" \"create\"\nfs file \"z://a.txt\" write \"held\"\n"
             "ps writer create \"%s\"\n"
             "kiv handler logger take\n$simple $h\n$h = kiv handler create 1",
             zip_path, writer_path);
    char16_t wide[2048];
    widen(script, wide, sizeof wide / sizeof wide[0]);
    CHECK(ExecScript(u"", wide, &run_result) == 0);
    CHECK(run_result == 0);
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
