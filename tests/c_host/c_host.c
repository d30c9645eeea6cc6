/*
 * A host written in C11: it includes the two public headers as a C program
 * does and calls libkestrun.so and libkiv_handler.so through them. It runs a
 * script, reads a variable and an exception, finds a write into a mounted
 * zip in the file once the call has returned, and makes, fills and saves an
 * image. Exit code 0 when every check holds; each failed check prints a line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kestrun.h"
#include "kiv_handler.h"

#include "check.h"
#include "wide_text.h"

/* True when the UTF-16 text equals the ASCII text. */
static int same_text(const char16_t* text, const char* ascii)
{
    size_t i = 0;
    for (; ascii[i] != '\0'; ++i) {
        if (text[i] != (char16_t)(unsigned char)ascii[i]) return 0;
    }
    return text[i] == 0;
}

static void run_script(void)
{
    int32_t run_result = -1;
    CHECK(ExecScript(u"", u"$simple $x = 5\n$x = $x + 1", &run_result) == 0);
    CHECK(run_result == 0);

    char16_t value[16];
    int32_t length = (int32_t)(sizeof value / sizeof value[0]);
    CHECK(GetVariable(u"", u"x", value, &length) == 0);
    CHECK(length == 1);
    CHECK(same_text(value, "6"));
}

static void read_exception(void)
{
    int32_t run_result = 77;
    const uint32_t handle = ExecScript(u"nope", u"ls", &run_result);
    CHECK(handle > 1);
    CHECK(run_result == 77);

    char16_t text[64];
    int32_t length = 0;
    CHECK(GetExceptionType(handle, text, (int32_t)sizeof text - 2, &length) == 0);
    CHECK(same_text(text, "ForeignException"));
    CHECK(length == 2 * 16);

    uint32_t code = 0;
    CHECK(GetExceptionCode(handle, &code) == 0);
    CHECK(code == 4294967295u);

    CHECK(GetExceptionName(handle, text, 63, &length) == 0);
    CHECK(same_text(text, "EContextNotFound"));

    CHECK(GetExceptionMessage(handle, text, 63, &length) == 0);
    CHECK(same_text(text, "The context: nope can not be found!"));
}

/* The ASCII text as UTF-16, cut to `size` units with the NUL. */
static void to_wide(const char* ascii, char16_t* wide, size_t size)
{
    size_t i = 0;
    for (; ascii[i] != '\0' && i + 1 < size; ++i)
        wide[i] = (char16_t)(unsigned char)ascii[i];
    wide[i] = 0;
}

/* How often the file holds the ASCII text; -1 when it cannot be read. */
static int count_in_file(const char* path, const char* ascii)
{
    static unsigned char bytes[1 << 16];
    FILE* file = fopen(path, "rb");
    if (file == NULL) return -1;
    const size_t size = fread(bytes, 1, sizeof bytes, file);
    fclose(file);
    const size_t length = strlen(ascii);
    int count = 0;
    for (size_t at = 0; at + length <= size; ++at) {
        if (memcmp(bytes + at, ascii, length) == 0) ++count;
    }
    return count;
}

static char zip_path[512];
static int seen_during_call = -2;

/* At the script's "@look" line: how often the zip file holds the new
 * item's name while the call still runs. */
static void look_at_zip(const char16_t* text)
{
    if (holds_text(text, "@look")) seen_during_call = count_in_file(zip_path, "second.txt");
}

/* A mounted zip holds a write until the call ends, and the end of the call
 * saves it: once ExecScript has returned 0 the file on disk holds the item
 * (its name in its local header and in the central directory), though the
 * zip is still mounted. The zip is made by a first call, so that the
 * second call's small write is held rather than saved at once. */
static void write_into_a_zip(void)
{
    const char* folder = getenv("TMPDIR");
    snprintf(zip_path, sizeof zip_path, "%s/c_host_%ld.zip", folder != NULL ? folder : "/tmp", (long)getpid());
    remove(zip_path);
    char script[1024];
    char16_t wide[1024];
    snprintf(script, sizeof script,
             "al mount \"zip\" \"z\" \"%s\" \"create\"\n"
             "fs file \"z://first.txt\" write \"the first item of the zip, some way longer than the second\"\n"
             "al unmount \"z\"",
             zip_path);
    to_wide(script, wide, sizeof wide / sizeof wide[0]);
    CHECK(ExecScript(u"", wide, NULL) == 0);
    CHECK(count_in_file(zip_path, "first.txt") == 2);

    snprintf(script, sizeof script,
             "al mount \"zip\" \"z\" \"%s\" \"readWrite\"\n"
             "fs file \"z://second.txt\" write \"new\"\nprint \"@look\"",
             zip_path);
    to_wide(script, wide, sizeof wide / sizeof wide[0]);
    RegisterLoggingCallBackProcedure(look_at_zip);
    int32_t run_result = -1;
    CHECK(ExecScript(u"", wide, &run_result) == 0);
    RegisterLoggingCallBackProcedure(NULL);
    CHECK(run_result == 0);
    CHECK(seen_during_call == 0);
    CHECK(count_in_file(zip_path, "second.txt") == 2);
    CHECK(count_in_file(zip_path, "first.txt") == 2);

    CHECK(ExecScript(u"", u"al unmount \"z\"", NULL) == 0);
    remove(zip_path);
}

static void make_image(void)
{
    kiv_handler_handle_t handler = kiv_handler_create(NULL, 0, KHLL_ERROR);
    CHECK(handler != NULL);
    if (handler == NULL) return;

    const kiv_colour_t white = {255, 255, 255, 255};
    const kiv_colour_t blue = {255, 255, 0, 0}; /* a, b, g, r */
    kiv_handler_image_handle_t image = kiv_handler_image_create_empty(handler, 4, 3, white);
    CHECK(image != NULL);
    if (image == NULL) {
        kiv_handler_delete(handler);
        return;
    }
    kiv_handler_image_fill(image, blue);
    kiv_point_t size = {0, 0};
    kiv_handler_image_get_size(image, &size);
    CHECK(size.x == 4 && size.y == 3);
    kiv_colour_t pixel = {0, 0, 0, 0};
    const kiv_point_t corner = {3, 2};
    kiv_handler_image_pixel_get(image, corner, &pixel);
    CHECK(pixel.a == 255 && pixel.b == 255 && pixel.g == 0 && pixel.r == 0);

    /* The file name goes in as UTF-16; the folder is ASCII. */
    const char* folder = getenv("TMPDIR");
    char path[512];
    snprintf(path, sizeof path, "%s/c_host_%ld.png", folder != NULL ? folder : "/tmp", (long)getpid());
    char16_t wide_path[512];
    size_t i = 0;
    for (; path[i] != '\0'; ++i)
        wide_path[i] = (char16_t)(unsigned char)path[i];
    wide_path[i] = 0;
    kiv_handler_image_save_to_file(image, wide_path);
    CHECK(kiv_handler_last_error_code_get(handler) == KIV_NO_ERROR);

    unsigned char signature[8] = {0};
    FILE* file = fopen(path, "rb");
    CHECK(file != NULL);
    if (file != NULL) {
        CHECK(fread(signature, 1, sizeof signature, file) == sizeof signature);
        fclose(file);
        remove(path);
    }
    CHECK(memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0);

    kiv_handler_image_delete(image);
    kiv_handler_delete(handler);
}

int main(void)
{
    CHECK(Initialize() == 0);
    run_script();
    read_exception();
    write_into_a_zip();
    make_image();
    CHECK(Deinitialize() == 0);
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
