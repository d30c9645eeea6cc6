/*
 * libkiv_handler.so: create, load, convert, draw and save images in the pad
 * image format (".kiv") and in common image files (PNG read and write, JPEG
 * read).
 *
 * Handles. A handler (kiv_handler_handle_t) is made by kiv_handler_create and
 * freed by kiv_handler_delete. An image (kiv_handler_image_handle_t) is made
 * through a handler, which owns it: deleting the handler deletes the images it
 * still holds, in the order in which they were made, so the host drops their
 * handles then. Handles are addresses. The library keeps a table of the live
 * ones (given out and not deleted): a handle that is not live (deleted,
 * deleted with its handler, or never given out) makes a function return its
 * neutral value and record a handle error for the calling thread (see
 * "Errors"); it is never followed. (An address that the library gives out
 * again for a new handler or image is live again.) Handle 0 makes every
 * function return its neutral value and record nothing.
 *
 * Errors. No function lets an exception or a signal out. A failing function
 * returns its neutral value (0 for handles, sizes and text pointers,
 * 0xFFFFFFFF for a raw type, nothing for void functions) and records a code and
 * a text as the handler's last error (for an image: its handler's). The last
 * error stays until the next failure or kiv_handler_last_error_code_reset;
 * successful calls leave it alone. Codes:
 *   0 KIV_NO_ERROR, 1 KIV_HANDLER_NULL (only returned by
 *   kiv_handler_last_error_code_get for handle 0), 17 KIV_INVALID_VALUE (a
 *   refused argument), 0x10000000 + n (error n of the pixel library
 *   libqel_cimg.so), -1 KIV_UNKNOWN (any other failure; the text tells what).
 * A handle that is not live has no handler to hold the error: the refusal is
 * kept per thread instead, as this thread's handle error, code 1
 * KIV_HANDLER_NULL (a handler) or 2 KIV_HANDLER_IMAGE_NULL (an image) and a
 * text that names the function and the handle. kiv_handler_last_error_code_get
 * and kiv_handler_last_error_text_get return it when given any handle that
 * is not a live handler (the refused one, for instance); the text stays
 * valid until the next refusal on the same thread.
 *
 * Texts are NUL-terminated UTF-16. The only texts handed out that live past
 * their call are a handler's last-error text as kiv_handler_last_error_text_get
 * returns it, which belongs to the handler and stays valid until the next
 * kiv_handler_last_error_text_get on that handler returns or the handler is
 * deleted, whatever the log callback did during the call (an error it
 * recorded is the next call's text), and a thread's handle-error text (see
 * "Errors").
 * The text given to the log callback is valid only during that call.
 *
 * Logging. Each handler logs through its callback, synchronously on the
 * thread of the call that logs; lines below the handler's minimum level are
 * dropped. Levels: 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR.
 * The callback may call every function of the library, on its own handler
 * and images too. Deleting, from the callback, the handler or an image that
 * the call being logged works on refuses that handle at once, while the
 * call goes on to its end with what it holds; the handler (with its images)
 * or the image is freed when the call returns. An image made by a call whose
 * handler is deleted from its callback is not handed out (the call returns
 * 0). Calls made from the callback log through it in turn.
 * A change that the callback makes to an image (fill, pixel, rectangle, a
 * draw into it, raw type, delete) while a call reads that image (a show, a
 * save, a size, a draw from it or onto it) is made at once, for the callback
 * and every call after it; the call under way reads the image as it was
 * when it began to read it, or as the change left it, never a mixture, and
 * answers what it did with that (a failed save stays failed, with its own
 * code and text).
 *
 * Threads. The library starts no threads; its table of live handles is
 * shared by all threads under one lock. One handler and its images must not
 * be used from two threads at once; different handlers share nothing else.
 *
 * Raw types. Every image keeps its pixels at 8 bits per channel and carries a
 * raw pixel type, the form in which it is meant to be stored: 0 1bpp, 4 2bpp,
 * 8 3bpp, 16 8bpp grey, 17 8bpp alpha, 32 16bpp BGR565, 48 24bpp, 64 32bpp
 * RGBA8888 (the default). Saving, showing and drawing from an image use its
 * pixels reduced to the raw type; pixel reads return the pixels as written.
 * Only raw type 32 can be saved as ".kiv"; type 48 has no reduction and makes
 * saving, showing and drawing from the image fail.
 */
#ifndef KIV_HANDLER_H
#define KIV_HANDLER_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KIV_HANDLER_EXPORT __attribute__((visibility("default")))
#else
#define KIV_HANDLER_EXPORT
#endif

typedef void* kiv_handler_handle_t;
typedef void* kiv_handler_image_handle_t;

/* A colour: bytes a (alpha, 0 transparent .. 255 opaque), b, g, r. */
typedef struct kiv_colour_t {
  uint8_t a;
  uint8_t b;
  uint8_t g;
  uint8_t r;
} kiv_colour_t;

typedef struct kiv_point_t {
  int32_t x;
  int32_t y;
} kiv_point_t;

/* A negative width or height counts from the other side: the rectangle is
   moved by it and the size made positive. */
typedef struct kiv_rectangle_t {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} kiv_rectangle_t;

typedef uint32_t kiv_handler_log_level_t;
enum { KHLL_DEBUG = 0, KHLL_INFO = 1, KHLL_WARNING = 2, KHLL_ERROR = 3 };

typedef int32_t kiv_handler_error_code_t;
enum {
  KIV_NO_ERROR = 0,
  KIV_HANDLER_NULL = 1,
  KIV_HANDLER_IMAGE_NULL = 2,
  KIV_HANDLER_IMAGE_FORMAT_NULL = 3,
  KIV_NOT_IMPLEMENTED = 16,
  KIV_INVALID_VALUE = 17,
  KIV_QEL_CIMG_ERROR = 0x10000000,
  KIV_UNKNOWN = -1
};

/* The host's log callback: the user value given with it, a level 0..3 and the
   line's text (no line end), valid only during the call. */
typedef void (*kiv_handler_log_handler_t)(uintptr_t user_data, uint32_t log_level, const char16_t* log_text);

/* Calls log_handler(user_data, 0, "Hello world!") whatever the level and
   returns log_level_minimum + 0x1000. log_handler 0 only returns. */
KIV_HANDLER_EXPORT uint32_t kiv_handler_hello(kiv_handler_log_handler_t log_handler, uintptr_t user_data,
                                              uint32_t log_level_minimum);

/* Makes a handler that logs through log_handler (0: nowhere until
   kiv_handler_log_handler_set) at log_level_minimum and above. Returns 0 on
   failure, after reporting it to log_handler at ERROR. */
KIV_HANDLER_EXPORT kiv_handler_handle_t kiv_handler_create(kiv_handler_log_handler_t log_handler, uintptr_t user_data,
                                                           uint32_t log_level_minimum);

/* Frees the handler and every image it still holds; from the log callback of
   a call on the handler, when that call returns (see "Logging"). */
KIV_HANDLER_EXPORT void kiv_handler_delete(kiv_handler_handle_t kiv_handler);

/* Sets the last error to 0 with the empty text; like the recording of an
   error, the reset logs a WARNING line ("recording error [NO_ERROR[0]] "). */
KIV_HANDLER_EXPORT void kiv_handler_last_error_code_reset(kiv_handler_handle_t kiv_handler);

/* The last error code; 1 for handle 0; for a handle that is not a live
   handler, this thread's handle error code (see "Errors"). */
KIV_HANDLER_EXPORT kiv_handler_error_code_t kiv_handler_last_error_code_get(kiv_handler_handle_t kiv_handler);

/* The last error text (empty, never 0, for a valid handler; 0 for handle 0),
   as it was when the call logged its "returning:" line. Owned by the
   handler; see "Texts" above. When the log callback deletes the handler
   during this call, the text is kept for the calling thread until its next
   such call. For a handle that is not a live
   handler, this thread's handle error text (see "Errors"). */
KIV_HANDLER_EXPORT const char16_t* kiv_handler_last_error_text_get(kiv_handler_handle_t kiv_handler);

/* Replaces the handler's log callback; 0 stops its logging. */
KIV_HANDLER_EXPORT void kiv_handler_log_handler_set(kiv_handler_handle_t kiv_handler,
                                                    kiv_handler_log_handler_t log_handler, uintptr_t user_data);

/* Lines below this level are dropped; 4 and above drop every line. */
KIV_HANDLER_EXPORT void kiv_handler_log_level_minimum_set(kiv_handler_handle_t kiv_handler,
                                                          kiv_handler_log_level_t log_level_minimum);

/* Makes an image of width x height whose pixels are initial_content, width x
   height colours row after row (not 0). Raw type 64. */
KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_create(kiv_handler_handle_t kiv_handler, uint32_t width,
                                                                       uint32_t height,
                                                                       const kiv_colour_t* initial_content);

/* Makes an image of width x height filled with initial_colour. Raw type 64. */
KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_create_empty(kiv_handler_handle_t kiv_handler,
                                                                             uint32_t width, uint32_t height,
                                                                             kiv_colour_t initial_colour);

/* The image's next-image link (0 when none). The link owns nothing. */
KIV_HANDLER_EXPORT kiv_handler_image_handle_t
kiv_handler_image_get_next_image(kiv_handler_image_handle_t kiv_handler_image);

/* Sets the next-image link; 0 clears it. Deleting the image it names leaves
   the link as it is: the host clears it. */
KIV_HANDLER_EXPORT void kiv_handler_image_set_next_image(kiv_handler_image_handle_t kiv_handler_image,
                                                         kiv_handler_image_handle_t next_image);

/* Shows the image. Without a display this logs and succeeds. */
KIV_HANDLER_EXPORT void kiv_handler_image_show(kiv_handler_image_handle_t kiv_handler_image);

/* Deletes the image; its handle is invalid afterwards. From the log callback
   of a call that works on the image (or draws from it), the image goes when
   that call returns; otherwise at once, whatever call on its handler is
   being logged and however deep the callbacks are nested. */
KIV_HANDLER_EXPORT void kiv_handler_image_delete(kiv_handler_image_handle_t kiv_handler_image);

/* Loads an image file: ".kiv" (any case) through the pad image reader (raw
   type 32), every other name through the pixel library, which reads PNG and
   JPEG by their content (raw type 64). File names here and in
   kiv_handler_image_save_to_file name host files by their UTF-8, byte for
   byte; a name that holds an unpaired surrogate, which has no UTF-8 form, is
   refused with 17 KIV_INVALID_VALUE ("The file name "NAME" cannot name a
   host file: it holds \ud800, an unpaired surrogate, which has no UTF-8
   form", each such unit shown as \uXXXX). */
KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_load_from_file(kiv_handler_handle_t kiv_handler,
                                                                               const char16_t* file_name);

/* Loads an image from content_size bytes of the kind content_type names: an
   extension (".kiv", ".png", "png") or a file name that ends in one. */
KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_load_from_buffer(kiv_handler_handle_t kiv_handler,
                                                                                 const char16_t* content_type,
                                                                                 const uint8_t* content,
                                                                                 uint32_t content_size);

/* Sets the image's raw pixel type (see "Raw types"); no check of the value. */
KIV_HANDLER_EXPORT void kiv_handler_image_raw_type_set(kiv_handler_image_handle_t kiv_handler_image, uint32_t raw_type);

/* The image's raw pixel type; 0xFFFFFFFF on failure. */
KIV_HANDLER_EXPORT uint32_t kiv_handler_image_raw_type_get(kiv_handler_image_handle_t kiv_handler_image);

/* Sets one pixel; a position outside the image changes nothing. */
KIV_HANDLER_EXPORT void kiv_handler_image_pixel_set(kiv_handler_image_handle_t kiv_handler_image, kiv_point_t position,
                                                    kiv_colour_t colour);

/* Reads one pixel as last written into *colour (not 0); outside the image all
   four bytes 0. */
KIV_HANDLER_EXPORT void kiv_handler_image_pixel_get(kiv_handler_image_handle_t kiv_handler_image, kiv_point_t position,
                                                    kiv_colour_t* colour);

/* Saves the image into a file of the kind its extension names: ".kiv" (raw
   type 32 only) or ".png". The file is written beside its place as
   ".NAME.tmp-XXXXXX" and renamed onto it, so a failed save leaves an existing
   file as it was. A symbolic link stays: the file it leads to is written
   (made, when the link leads nowhere). A FIFO, a device or a socket is
   refused ("It is a FIFO, not a regular file"), and so is a folder in which
   no file may be made or renamed onto the file (read-only, or sticky with
   another user's file); the error text names that folder. */
KIV_HANDLER_EXPORT void kiv_handler_image_save_to_file(kiv_handler_image_handle_t kiv_handler_image,
                                                       const char16_t* file_name);

/* Encodes the image in the kind content_type names (".kiv", ".png", or a name
   ending in one; "png" without a dot is refused) and returns the encoded size.
   The bytes are copied into content only when that size is at most
   content_size; otherwise content is untouched and the size still returned,
   so a host asks with a small buffer and calls again with one of that size.
   content_size 0 is refused. A ".kiv" is encoded in memory; any other kind
   goes through a temporary file in the system's temporary folder (TMPDIR,
   TMP, TEMP or TEMPDIR, else /tmp) named "XXXX-XXXX-XXXX-XXXX" (random
   hexadecimal digits) with content_type's extension, made with mode 0600,
   written by the pixel library as it writes any file and read back, and
   removed before the call returns, whether the save succeeded or failed (a
   process killed meanwhile leaves it). An extension that holds another
   character than A-Z, a-z, 0-9, '.', '_' and '-' is refused before that
   file is made. */
KIV_HANDLER_EXPORT uint32_t kiv_handler_image_save_to_buffer(kiv_handler_image_handle_t kiv_handler_image,
                                                             const char16_t* content_type, uint8_t* content,
                                                             uint32_t content_size);

/* Writes the image's width and height into *result_point (not 0). */
KIV_HANDLER_EXPORT void kiv_handler_image_get_size(kiv_handler_image_handle_t kiv_handler_image,
                                                   kiv_point_t* result_point);

/* Fills the whole image with colour. */
KIV_HANDLER_EXPORT void kiv_handler_image_fill(kiv_handler_image_handle_t kiv_handler_image, kiv_colour_t colour);

/* Fills the part of rectangle inside the image with colour when the lowest
   byte of filled is not 0; outlines are not drawn (a WARNING line). */
KIV_HANDLER_EXPORT void kiv_handler_image_draw_rectangle(kiv_handler_image_handle_t kiv_handler_image,
                                                         kiv_rectangle_t rectangle, kiv_colour_t colour,
                                                         uint32_t filled);

/* Copies source_rectangle of source_image (reduced to its raw type) into this
   image at destination_position; both are clipped to the images. The images
   may be the same. A source_image that is not live is refused with 17
   KIV_INVALID_VALUE in this image's handler. */
KIV_HANDLER_EXPORT void kiv_handler_image_draw(kiv_handler_image_handle_t kiv_handler_image,
                                               kiv_handler_image_handle_t source_image,
                                               kiv_rectangle_t source_rectangle, kiv_point_t destination_position);

#ifdef __cplusplus
}
#endif

#endif
