/*
 * A host in C11 of libkiv_handler.so whose log callback changes an image
 * while a call of the library works on it. For every export that logs while
 * it holds an image's memory (shows, saves, size, draws from it or onto it),
 * every change (fill, pixel, rectangle, a draw into it, raw type, delete) is
 * made on each log line of that call in turn, once. The call's outcome (its
 * error code and text, the bytes it wrote or returned, the size, the pixels
 * it drew) must be the one it has with the change made wholly before it or
 * wholly after it; a failed save stays failed. Run under the sanitizers of
 * the build, a read of freed memory ends the program.
 *
 * The program also checks that every log minimum from 4 up drops every line,
 * and that the text kiv_handler_last_error_text_get returns stays readable
 * whatever its log callback did. Exit code 0 when every check holds.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kiv_handler.h"

#include "check.h"
#include "wide_text.h"

#define SIDE 64
#define PIXELS (SIDE * SIDE)
#define MAX_OUTCOME (1 << 16)

/* True when the UTF-16 text equals the ASCII text. */
static int same_text(const char16_t* text, const char* ascii)
{
    size_t i = 0;
    for (; ascii[i] != '\0'; ++i) {
        if (text[i] != (char16_t)(unsigned char)ascii[i]) return 0;
    }
    return text[i] == 0;
}

static void to_wide(const char* ascii, char16_t* wide, size_t size)
{
    size_t i = 0;
    for (; ascii[i] != '\0' && i + 1 < size; ++i)
        wide[i] = (char16_t)(unsigned char)ascii[i];
    wide[i] = 0;
}

enum change_kind { FILL, PIXEL, RECTANGLE, DRAW_INTO, RAW_TYPE, DELETE, CHANGES };
static const char* const change_names[CHANGES] = {"fill", "pixel", "rectangle", "draw into", "raw type", "delete"};

enum call_kind {
    SHOW,
    SAVE_FAILING,
    SAVE_PNG,
    SAVE_KIV,
    BUFFER_PNG,
    BUFFER_KIV,
    GET_SIZE,
    DRAW_FROM,
    DRAW_ONTO_ITSELF,
    CALLS
};
static const char* const call_names[CALLS] = {"show",
                                              "save to no-such-dir/x.png",
                                              "save to .png",
                                              "save to .kiv",
                                              "save to buffer .png",
                                              "save to buffer .kiv",
                                              "get size",
                                              "draw from it",
                                              "draw onto itself"};

/* The images of one run: IM, the one the call and the change work on; D, a
 * draw's destination; OTHER, what the change draws into IM. */
struct scene {
    kiv_handler_handle_t handler;
    kiv_handler_image_handle_t im;
    kiv_handler_image_handle_t d;
    kiv_handler_image_handle_t other;
};

/* The callback's one change: made on the `trigger`-th line logged while
 * `armed`, counting from 1; the change's own lines do not count. */
static struct {
    int armed;
    int lines;
    int trigger;
    enum change_kind change;
    struct scene* scene;
} hook;

static void make_change(enum change_kind change, struct scene* s)
{
    const kiv_colour_t colour = {255, 10, 20, 30};
    switch (change) {
    case FILL:
        kiv_handler_image_fill(s->im, colour);
        break;
    case PIXEL: {
        const kiv_point_t at = {5, 5};
        kiv_handler_image_pixel_set(s->im, at, colour);
        break;
    }
    case RECTANGLE: {
        const kiv_rectangle_t area = {8, 8, 16, 16};
        kiv_handler_image_draw_rectangle(s->im, area, colour, 1);
        break;
    }
    case DRAW_INTO: {
        const kiv_rectangle_t area = {0, 0, 32, 32};
        const kiv_point_t at = {16, 16};
        kiv_handler_image_draw(s->im, s->other, area, at);
        break;
    }
    case RAW_TYPE:
        kiv_handler_image_raw_type_set(s->im, 16);
        break;
    case DELETE:
        kiv_handler_image_delete(s->im);
        break;
    case CHANGES:
        break;
    }
}

static void on_log(uintptr_t user_data, uint32_t level, const char16_t* text)
{
    (void)user_data;
    (void)level;
    (void)text;
    if (!hook.armed) return;
    if (++hook.lines != hook.trigger) return;
    hook.armed = 0;
    make_change(hook.change, hook.scene);
}

static kiv_handler_image_handle_t patterned(kiv_handler_handle_t handler, unsigned seed)
{
    static kiv_colour_t colours[PIXELS];
    for (unsigned i = 0; i < PIXELS; ++i) {
        colours[i].a = (uint8_t)(255 - (i + seed) % 7);
        colours[i].b = (uint8_t)(i * 7 + seed);
        colours[i].g = (uint8_t)(i * 3 + seed * 5);
        colours[i].r = (uint8_t)(i + seed * 11);
    }
    return kiv_handler_image_create(handler, SIDE, SIDE, colours);
}

static int set_up(struct scene* s, enum call_kind call)
{
    /* Quiet while the scene is made and its outcome read: only the call
       logs. */
    s->handler = kiv_handler_create(on_log, 0, KHLL_ERROR);
    if (s->handler == NULL) return 0;
    s->im = patterned(s->handler, 1);
    s->d = patterned(s->handler, 2);
    s->other = patterned(s->handler, 3);
    if (call == SAVE_KIV || call == BUFFER_KIV) kiv_handler_image_raw_type_set(s->im, 32);
    return s->im != NULL && s->d != NULL && s->other != NULL;
}

/* What a call did, as bytes. */
struct outcome {
    size_t size;
    unsigned char bytes[MAX_OUTCOME];
};

static void add(struct outcome* o, const void* bytes, size_t size)
{
    if (o->size + size > sizeof o->bytes) size = sizeof o->bytes - o->size;
    memcpy(o->bytes + o->size, bytes, size);
    o->size += size;
}

static char png_path[512];
static char kiv_path[512];
static char16_t png_wide[512];
static char16_t kiv_wide[512];

static void add_file(struct outcome* o, const char* path)
{
    static unsigned char bytes[MAX_OUTCOME];
    FILE* file = fopen(path, "rb");
    size_t size = 0;
    if (file != NULL) {
        size = fread(bytes, 1, sizeof bytes, file);
        fclose(file);
        remove(path);
    }
    add(o, &size, sizeof size);
    add(o, bytes, size);
}

static void add_pixels(struct outcome* o, kiv_handler_image_handle_t image)
{
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            kiv_colour_t colour = {0, 0, 0, 0};
            const kiv_point_t at = {x, y};
            kiv_handler_image_pixel_get(image, at, &colour);
            add(o, &colour, sizeof colour);
        }
    }
}

static void add_last_error(struct outcome* o, kiv_handler_handle_t handler)
{
    const kiv_handler_error_code_t code = kiv_handler_last_error_code_get(handler);
    add(o, &code, sizeof code);
    const char16_t* text = kiv_handler_last_error_text_get(handler);
    size_t length = 0;
    while (text != NULL && text[length] != 0)
        ++length;
    add(o, text, length * sizeof *text);
}

/* The call itself, logged at DEBUG; what it answers or writes goes into o. */
static void call(enum call_kind kind, struct scene* s, struct outcome* o)
{
    static uint8_t buffer[MAX_OUTCOME / 2];
    kiv_handler_last_error_code_reset(s->handler);
    kiv_handler_log_level_minimum_set(s->handler, KHLL_DEBUG);
    hook.armed = 1;
    uint32_t answer = 0;
    kiv_point_t size = {-1, -1};
    switch (kind) {
    case SHOW:
        kiv_handler_image_show(s->im);
        break;
    case SAVE_FAILING:
        kiv_handler_image_save_to_file(s->im, u"no-such-dir/x.png");
        break;
    case SAVE_PNG:
        kiv_handler_image_save_to_file(s->im, png_wide);
        break;
    case SAVE_KIV:
        kiv_handler_image_save_to_file(s->im, kiv_wide);
        break;
    case BUFFER_PNG:
        answer = kiv_handler_image_save_to_buffer(s->im, u".png", buffer, sizeof buffer);
        break;
    case BUFFER_KIV:
        answer = kiv_handler_image_save_to_buffer(s->im, u".kiv", buffer, sizeof buffer);
        break;
    case GET_SIZE:
        kiv_handler_image_get_size(s->im, &size);
        break;
    case DRAW_FROM: {
        const kiv_rectangle_t area = {4, 4, 40, 40};
        const kiv_point_t at = {10, 10};
        kiv_handler_image_draw(s->d, s->im, area, at);
        break;
    }
    case DRAW_ONTO_ITSELF: {
        const kiv_rectangle_t area = {0, 0, 40, 40};
        const kiv_point_t at = {12, 12};
        kiv_handler_image_draw(s->im, s->im, area, at);
        break;
    }
    case CALLS:
        break;
    }
    hook.armed = 0;
    kiv_handler_log_level_minimum_set(s->handler, KHLL_ERROR);
    add_last_error(o, s->handler);
    add(o, &answer, sizeof answer);
    if (answer <= sizeof buffer) add(o, buffer, answer);
    add(o, &size, sizeof size);
    if (kind == SAVE_PNG) add_file(o, png_path);
    if (kind == SAVE_KIV) add_file(o, kiv_path);
}

/* The pixels a draw made, read once the call and the change are done. */
static void add_drawn(enum call_kind kind, struct scene* s, struct outcome* o)
{
    if (kind == DRAW_FROM) add_pixels(o, s->d);
    if (kind == DRAW_ONTO_ITSELF) add_pixels(o, s->im);
}

enum when { BEFORE, AFTER, DURING };

/* One run: the change made wholly before the call, wholly after it, or on
   the call's `line`-th log line; answers the number of lines the call
   logged (without a change during it). */
static int run(enum call_kind kind, enum change_kind change, enum when when, int line, struct outcome* o)
{
    struct scene s;
    o->size = 0;
    memset(&hook, 0, sizeof hook);
    if (!set_up(&s, kind)) {
        CHECK(!"the scene could be made");
        kiv_handler_delete(s.handler);
        return 0;
    }
    hook.change = change;
    hook.scene = &s;
    if (when == AFTER) make_change(change, &s);
    hook.trigger = when == DURING ? line : 0;
    call(kind, &s, o);
    if (when == BEFORE) make_change(change, &s);
    add_drawn(kind, &s, o);
    kiv_handler_delete(s.handler);
    return hook.lines;
}

static int same_outcome(const struct outcome* a, const struct outcome* b)
{
    return a->size == b->size && memcmp(a->bytes, b->bytes, a->size) == 0;
}

static struct outcome before, after, during;

/* The outcome starts with the last error's code and text. */
static int refused_source(const struct outcome* o)
{
    const char* text = "source_image is not a live image";
    kiv_handler_error_code_t code = 0;
    memcpy(&code, o->bytes, sizeof code);
    if (code != KIV_INVALID_VALUE || o->size < sizeof code + 2 * strlen(text)) return 0;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        char16_t unit = 0;
        memcpy(&unit, o->bytes + sizeof code + 2 * i, sizeof unit);
        if (unit != (char16_t)text[i]) return 0;
    }
    return 1;
}

static void changes_during_calls(void)
{
    int runs = 0;
    for (int kind = 0; kind < CALLS; ++kind) {
        for (int change = 0; change < CHANGES; ++change) {
            const int lines = run((enum call_kind)kind, (enum change_kind)change, BEFORE, 0, &before);
            run((enum call_kind)kind, (enum change_kind)change, AFTER, 0, &after);
            CHECK(lines > 0);
            for (int line = 1; line <= lines; ++line, ++runs) {
                run((enum call_kind)kind, (enum change_kind)change, DURING, line, &during);
                if (same_outcome(&during, &before) || same_outcome(&during, &after)) continue;
                /* A draw whose source is deleted before the draw holds it
                   refuses the source. */
                if (change == DELETE && kind == DRAW_ONTO_ITSELF && refused_source(&during)) continue;
                fprintf(stderr, "%s, %s on log line %d of %d: neither the outcome with the change before nor after\n",
                        call_names[kind], change_names[change], line, lines);
                ++failures;
            }
        }
    }
    CHECK(runs > 500);
}

/* A failed save stays failed whatever the callback fills meanwhile: its code
   and text are the pixel library's. */
static void failed_save_stays_failed(void)
{
    for (int line = 1; line <= 64; ++line) {
        struct scene s;
        memset(&hook, 0, sizeof hook);
        if (!set_up(&s, SAVE_FAILING)) {
            CHECK(!"the scene could be made");
            kiv_handler_delete(s.handler);
            return;
        }
        hook.change = FILL;
        hook.scene = &s;
        hook.trigger = line;
        kiv_handler_log_level_minimum_set(s.handler, KHLL_DEBUG);
        hook.armed = 1;
        kiv_handler_image_save_to_file(s.im, u"no-such-dir/x.png");
        const int filled = hook.lines >= line;
        hook.armed = 0;
        CHECK(kiv_handler_last_error_code_get(s.handler) == 268435459);
        const char16_t* text = kiv_handler_last_error_text_get(s.handler);
        CHECK(text != NULL && holds_text(text, "could not write no-such-dir/x.png"));
        CHECK(access("no-such-dir", F_OK) != 0);
        kiv_handler_delete(s.handler);
        if (!filled) break;
    }
}

/* Every log minimum from 4 up drops every line, whether given to
   kiv_handler_create or set later; below 4 no line under the minimum comes. */
static int lines_seen;
static uint32_t lowest_level_seen;

static void count_line(uintptr_t user_data, uint32_t level, const char16_t* text)
{
    (void)user_data;
    (void)text;
    ++lines_seen;
    if (level < lowest_level_seen) lowest_level_seen = level;
}

static void some_calls(kiv_handler_handle_t handler)
{
    const kiv_colour_t white = {255, 255, 255, 255};
    kiv_handler_image_handle_t image = kiv_handler_image_create_empty(handler, 4, 4, white);
    kiv_handler_image_fill(image, white);
    CHECK(kiv_handler_image_create(handler, 1, 1, NULL) == NULL); /* a failure logs too */
    kiv_handler_image_save_to_file(image, u"no-such-dir/x.png");
    kiv_handler_image_delete(image);
}

static void log_minimums(void)
{
    const uint32_t dropping[] = {4, 5, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu};
    for (size_t i = 0; i < sizeof dropping / sizeof dropping[0]; ++i) {
        lines_seen = 0;
        kiv_handler_handle_t handler = kiv_handler_create(count_line, 0, dropping[i]);
        CHECK(handler != NULL);
        some_calls(handler);
        kiv_handler_delete(handler);
        if (lines_seen != 0) fprintf(stderr, "minimum %#x given to create: %d lines\n", dropping[i], lines_seen);
        CHECK(lines_seen == 0);

        handler = kiv_handler_create(count_line, 0, KHLL_DEBUG);
        kiv_handler_log_level_minimum_set(handler, dropping[i]);
        lines_seen = 0;
        some_calls(handler);
        kiv_handler_delete(handler);
        if (lines_seen != 0) fprintf(stderr, "minimum %#x set: %d lines\n", dropping[i], lines_seen);
        CHECK(lines_seen == 0);
    }
    for (uint32_t minimum = KHLL_DEBUG; minimum <= KHLL_ERROR; ++minimum) {
        lines_seen = 0;
        lowest_level_seen = 99;
        kiv_handler_handle_t handler = kiv_handler_create(count_line, 0, minimum);
        some_calls(handler);
        kiv_handler_delete(handler);
        if (minimum == KHLL_DEBUG) CHECK(lines_seen > 0);
        CHECK(lines_seen == 0 || lowest_level_seen >= minimum);
    }
}

/* The callback's call on the "returning:" line of
   kiv_handler_last_error_text_get: a failing call, a reset, or the
   handler's delete. */
enum text_change { FAILING_CALL, RESET, ASK_AGAIN, DELETE_HANDLER, TEXT_CHANGES };
static struct {
    kiv_handler_handle_t handler;
    enum text_change change;
    int armed;
} text_hook;

static void on_text_line(uintptr_t user_data, uint32_t level, const char16_t* text)
{
    (void)user_data;
    (void)level;
    if (!text_hook.armed || !holds_text(text, "returning: ")) return;
    text_hook.armed = 0;
    switch (text_hook.change) {
    case FAILING_CALL:
        kiv_handler_image_load_from_file(text_hook.handler, NULL);
        break;
    case RESET:
        kiv_handler_last_error_code_reset(text_hook.handler);
        break;
    case ASK_AGAIN:
        CHECK(same_text(kiv_handler_last_error_text_get(text_hook.handler), "initial_content is NULL"));
        break;
    case DELETE_HANDLER:
        kiv_handler_delete(text_hook.handler);
        break;
    case TEXT_CHANGES:
        break;
    }
}

static void last_error_text_outlives_the_callback(void)
{
    for (int change = 0; change < TEXT_CHANGES; ++change) {
        kiv_handler_handle_t handler = kiv_handler_create(on_text_line, 0, KHLL_DEBUG);
        CHECK(kiv_handler_image_create(handler, 1, 1, NULL) == NULL);
        text_hook.handler = handler;
        text_hook.change = (enum text_change)change;
        text_hook.armed = 1;
        const char16_t* text = kiv_handler_last_error_text_get(handler);
        CHECK(!text_hook.armed);
        /* The text the call logged as it returned. */
        CHECK(text != NULL && same_text(text, "initial_content is NULL"));
        if (change != DELETE_HANDLER) {
            if (change == FAILING_CALL) CHECK(kiv_handler_last_error_code_get(handler) == KIV_INVALID_VALUE);
            /* The next call on the handler answers the last error as it is. */
            const char16_t* now = kiv_handler_last_error_text_get(handler);
            CHECK(same_text(now, change == FAILING_CALL ? "file_name is NULL"
                                 : change == RESET      ? ""
                                                        : "initial_content is NULL"));
            kiv_handler_delete(handler);
        }
    }
}

/* The parts, in their order; the program runs the one its argument names,
   or all. */
static const struct {
    const char* name;
    void (*run)(void);
} parts[] = {
    {"minimums", log_minimums},
    {"text", last_error_text_outlives_the_callback},
    {"failed-save", failed_save_stays_failed},
    {"changes", changes_during_calls},
};

int main(int argc, char** argv)
{
    const char* folder = getenv("TMPDIR");
    snprintf(png_path, sizeof png_path, "%s/kiv_callback_changes_%ld.png", folder != NULL ? folder : "/tmp",
             (long)getpid());
    snprintf(kiv_path, sizeof kiv_path, "%s/kiv_callback_changes_%ld.kiv", folder != NULL ? folder : "/tmp",
             (long)getpid());
    to_wide(png_path, png_wide, sizeof png_wide / sizeof png_wide[0]);
    to_wide(kiv_path, kiv_wide, sizeof kiv_wide / sizeof kiv_wide[0]);
    CHECK(access("no-such-dir", F_OK) != 0);

    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
        if (argc < 2 || strcmp(argv[1], parts[i].name) == 0) parts[i].run();
    }
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures == 0 ? 0 : 1;
}
