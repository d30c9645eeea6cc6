/*
 * qel_cimg: the pixel library under libkiv_handler.so.
 *
 * An image is an opaque handle (0 = none) to four 8-bit planes of
 * width x height bytes, red, green, blue and alpha, one after another; pixel
 * (x, y) is byte y * width + x of each plane.
 *
 * Errors: every call on an image stores that image's last error (code and
 * text), 0 after a success. A caller reads it with qel_cimg_last_error_code_get
 * after each call before it uses a result. A failure is logged at ERROR
 * before it is stored: the last error after a call is that call's own, also
 * when its log callback called the library on the same image meanwhile.
 * Calls on handle 0 do nothing and answer neutral values;
 * qel_cimg_last_error_code_get(0) answers QEL_CIMG_IMAGE_NULL.
 *
 * Texts are NUL-terminated UTF-16. File paths go to the OS as UTF-8.
 *
 * Threads: an image is used by one thread at a time; different images share
 * nothing. The log callback runs on the thread of the call that logs; it may
 * call the library, on the image of the call that logs too.
 */
#ifndef QEL_CIMG_H
#define QEL_CIMG_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QEL_CIMG_EXPORT __attribute__((visibility("default")))
#else
#define QEL_CIMG_EXPORT
#endif

/* Error codes of qel_cimg_last_error_code_get. */
enum {
  QEL_CIMG_NO_ERROR = 0,
  QEL_CIMG_IMAGE_NULL = 1,    /* handle 0 */
  QEL_CIMG_OUT_OF_MEMORY = 2, /* the pixels could not be allocated */
  QEL_CIMG_IO_ERROR = 3,      /* a file could not be opened, read or written */
  QEL_CIMG_NOT_SUPPORTED = 4, /* a file kind that is neither PNG nor JPEG */
  QEL_CIMG_INVALID_VALUE = 16 /* a negative or oversized size, a null path */
};

/* Largest width or height, and largest number of pixels, of an image. */
#define QEL_CIMG_MAX_SIDE 65535
#define QEL_CIMG_MAX_PIXELS (64u * 1024u * 1024u)

/* Log levels: 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR. */
typedef void (*qel_cimg_log_callback_t)(void* user_data, int32_t level, const char16_t* text);

typedef void* qel_cimg_image_t;

/* Width in the low half, height in the high half of one 8-byte value. */
typedef struct qel_cimg_size_t {
  int32_t width;
  int32_t height;
} qel_cimg_size_t;

/*
 * Makes an image of width x height pixels, all four planes 0; 0 x 0 is valid,
 * and so is a size with one side 0 (0 x 5): such an image has no pixels and
 * reports the size it was made with.
 * A negative size, a side above QEL_CIMG_MAX_SIDE or more than
 * QEL_CIMG_MAX_PIXELS pixels gives a 0 x 0 image whose last error is
 * QEL_CIMG_INVALID_VALUE; pixels that cannot be allocated give a 0 x 0 image
 * with QEL_CIMG_OUT_OF_MEMORY. Answers 0 only when not even the handle could
 * be allocated. `log` may be 0; `reserved` must be 0.
 */
QEL_CIMG_EXPORT qel_cimg_image_t qel_cimg_create(int32_t width, int32_t height, qel_cimg_log_callback_t log,
                                                 void* user_data, int32_t reserved);

/* Frees the image; 0 is ignored. From the log callback of a call on the
   image, the image is freed when that call ends. */
QEL_CIMG_EXPORT void qel_cimg_delete(qel_cimg_image_t image);

/*
 * The four planes R, G, B, A of width x height bytes each, read and written in
 * place; valid until the image is deleted or loaded. 0 for an empty image.
 */
QEL_CIMG_EXPORT uint8_t* qel_cimg_buffer(qel_cimg_image_t image);

QEL_CIMG_EXPORT qel_cimg_size_t qel_cimg_size(qel_cimg_image_t image);

/*
 * Copies the rectangle (source_x, source_y, width, height) of `source`, with
 * all four planes, into `destination` at (destination_x, destination_y). The
 * rectangle is clipped to both images; source and destination may be the
 * same image, also with overlapping areas. The error is stored in
 * `destination`.
 */
QEL_CIMG_EXPORT void qel_cimg_draw(qel_cimg_image_t destination, qel_cimg_image_t source, int32_t source_x,
                                   int32_t source_y, int32_t width, int32_t height, int32_t destination_x,
                                   int32_t destination_y);

/*
 * Replaces the image by the picture in the file, which may be a PNG (any
 * colour type and depth; 16-bit samples are scaled to 8 bits, grey is copied
 * into red, green and blue, a missing alpha becomes 255) or a JPEG. The kind
 * is told by the file's first bytes, not by its name. On failure the image is
 * unchanged. Answers the last error code: QEL_CIMG_IO_ERROR for a file that
 * cannot be opened and for what is no regular file (a folder, a FIFO, a
 * device: "could not open file: PATH: it is a directory, not a regular
 * file", refused at once, without waiting for a FIFO's writer), also for a
 * file whose data ends before the picture does (a truncated JPEG is refused,
 * not filled up), QEL_CIMG_OUT_OF_MEMORY when the pixels cannot be allocated.
 * The last error text is the cause in one line, without the path: the
 * decoder's own message (libpng's, libjpeg's), "unexpected end of file" for a
 * file that ends early, "not a PNG or JPEG file", "invalid image size W x H",
 * and, with QEL_CIMG_INVALID_VALUE, "a file of N bytes can not hold the W x H
 * pixels it declares" for a PNG or JPEG far too short for its picture.
 * The decoders' warnings (a damaged chunk, stray bytes) go to the image's log
 * callback at level 2 (WARNING), never to standard error. The path names the
 * file by its UTF-8, byte for byte, here and in qel_cimg_save; a path that
 * holds an unpaired surrogate, which has no UTF-8 form, is refused with
 * QEL_CIMG_INVALID_VALUE ("The file name "PATH" cannot name a host file: it
 * holds \ud800, an unpaired surrogate, which has no UTF-8 form").
 */
QEL_CIMG_EXPORT int32_t qel_cimg_load(qel_cimg_image_t image, const char16_t* path);

/*
 * Writes the image into the file as RGBA PNG with 8 bits per sample. Only the
 * extension ".png" (any case) is written. The file is written beside its
 * place and renamed onto it, so a failed save leaves the old file; a link's
 * file is written (made, where the link leads nowhere), and a FIFO, a device
 * or a folder that lets no file be made or renamed is refused with
 * QEL_CIMG_IO_ERROR. Answers the last error code.
 */
QEL_CIMG_EXPORT int32_t qel_cimg_save(qel_cimg_image_t image, const char16_t* path);

/*
 * Shows the image. This build has no display: it logs that at INFO and
 * succeeds.
 */
QEL_CIMG_EXPORT int32_t qel_cimg_show(qel_cimg_image_t image);

QEL_CIMG_EXPORT int32_t qel_cimg_last_error_code_get(qel_cimg_image_t image);

/*
 * The text of the last error; owned by the image, valid until its next call.
 * For handle 0 a static text.
 */
QEL_CIMG_EXPORT const char16_t* qel_cimg_last_error_text_get(qel_cimg_image_t image);

#ifdef __cplusplus
}
#endif

#endif
