/*
 * A host written in C11 that returns from main without calling Deinitialize:
 * a script starts the library and makes a zip of one entry, the host then
 * registers its logging callback and runs a second script, which makes what
 * the library made after its start hold something at the exit: a mount of
 * that existing zip, written to, a packed-stream writer, an image handler of
 * the image library (loaded by that script). The library stops in its exit
 * handler, whose log lines now reach the callback; nothing that stop reads
 * may be gone by then, which the sanitizers of the test build check (a read
 * of a destroyed object ends the program with an error, a handler left
 * undeleted is a leak). That stop runs no host code: the callback may be
 * gone by then (a host in a language with a runtime of its own tears that
 * down first), so a callback once main has returned fails. The host's own
 * exit handler, registered before the library's and so run after it, checks
 * that the zip holds its first entry and the written one, and the kept
 * signature file that only the stop writes into it: a save that lost any,
 * or none at all, fails.
 * Exit code 0 when every check holds; each failed check prints a line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrun.h"

#include "check.h"
#include "wide_text.h"

static int logged = 0;
static int main_returned = 0;
static int late_callbacks = 0;
static char zip_path[512];
static char writer_path[512];

static void on_log(const char16_t* text)
{
    (void)text;
    if (main_returned) ++late_callbacks;
    else logged = 1;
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

/* An entry of the zip's directory: its name, its size and the CRC-32 of
 * its content. */
struct entry {
    const char* name;
    uint32_t size;
    uint32_t crc;
};

/* The zip's directory names exactly these entries, in this order: the
 * first script's "old.txt" ("kept"), which a save copies as it stands, the
 * written "a.txt" ("held"), which a save puts at the end, and the empty
 * "sig.bin" of the signature taking that the stop ends. A zip that lost an
 * entry, or whose entry lost its content, fails. */
static int holds_saved_entries(const char* path)
{
    static const struct entry wanted[] = {{"old.txt", 4, 0xFB286A06u}, {"a.txt", 4, 0x125D88D1u}, {"sig.bin", 0, 0u}};
    const int count = (int)(sizeof wanted / sizeof wanted[0]);
    unsigned char zip[1024];
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    const size_t size = fread(zip, 1, sizeof zip, file);
    fclose(file);
    /* The end record closes a zip without a comment: 22 bytes. */
    if (size < 22) return 0;
    const unsigned char* end = zip + size - 22;
    if (memcmp(end, "PK\5\6", 4) != 0 || little_endian(end + 10, 2) != (uint32_t)count) return 0;
    size_t at = little_endian(end + 16, 4);
    for (int i = 0; i < count; ++i) {
        const size_t name_length = strlen(wanted[i].name);
        if (at > size - 22 || size - 22 - at < 46 + name_length) return 0;
        const unsigned char* record = zip + at;
        if (memcmp(record, "PK\1\2", 4) != 0 || little_endian(record + 16, 4) != wanted[i].crc ||
            little_endian(record + 24, 4) != wanted[i].size || little_endian(record + 28, 2) != name_length ||
            memcmp(record + 46, wanted[i].name, name_length) != 0)
            return 0;
        at += 46 + name_length + little_endian(record + 30, 2) + little_endian(record + 32, 2);
    }
    return 1;
}

static void check_stop(void)
{
    int failed = 0;
    if (!logged) {
        fprintf(stderr, "the callback received nothing while main ran\n");
        failed = 1;
    }
    if (late_callbacks != 0) {
        fprintf(stderr, "the stop at the exit called the host's callback %d time(s)\n", late_callbacks);
        failed = 1;
    }
    if (!holds_saved_entries(zip_path)) {
        fprintf(stderr, "the zip %s does not hold its first entry and the written one\n", zip_path);
        failed = 1;
    }
    remove(zip_path);
    remove(writer_path);
    if (failed) _Exit(1);
}

int main(void)
{
    CHECK(atexit(check_stop) == 0);
    const char* folder = getenv("TMPDIR");
    snprintf(zip_path, sizeof zip_path, "%s/c_host_exit_held.zip", folder != NULL ? folder : "/tmp");
    snprintf(writer_path, sizeof writer_path, "%s/c_host_exit_writer.zip", folder != NULL ? folder : "/tmp");
    remove(zip_path);

    /* The zip exists before the script that writes it: made here, with one
     * entry, and saved by its unmount. */
    int32_t run_result = -1;
    char script[2048];
    char16_t wide[2048];
    snprintf(script, sizeof script,
             "$simple $a = 1\n"
             "al mount \"zip\" \"z\" \"%s\" \"create\"\nfs file \"z://old.txt\" write \"kept\"\n"
             "al unmount \"z\"",
             zip_path);
    widen(script, wide, sizeof wide / sizeof wide[0]);
    CHECK(ExecScript(u"", wide, &run_result) == 0);
    CHECK(run_result == 0);
    CHECK(RegisterLoggingCallBackProcedure(on_log) == 0);

    snprintf(script, sizeof script,
             "print \"logged\"\n$a = $a + 1\n"
             "al mount \"zip\" \"z\" \"%s\" \"readWrite\"\nfs file \"z://a.txt\" write \"held\"\n"
             "pad signature taking start \"z://sig.bin\"\n"
             "ps writer create \"%s\"\n"
             "kiv handler logger take\n$simple $h\n$h = kiv handler create 1",
             zip_path, writer_path);
    widen(script, wide, sizeof wide / sizeof wide[0]);
    CHECK(ExecScript(u"", wide, &run_result) == 0);
    CHECK(run_result == 0);
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    main_returned = 1;
    return failures == 0 ? 0 : 1;
}
