#pragma once
// The types of libkiv_handler.so as Kestrun sees them: the records, handles
// and function types of include/kiv_handler.h, the list of the library's 26
// functions, and the names of its log levels and raw pixel types.

#include "kiv_handler.h"

#include <cstdint>
#include <string>

namespace kestrun {

// Every function of the library, in the order of its header.
// clang-format off
#define KESTRUN_KIV_HANDLER_FUNCTIONS(X)                                                   \
    X(kiv_handler_hello) X(kiv_handler_create) X(kiv_handler_delete)                       \
    X(kiv_handler_last_error_code_reset) X(kiv_handler_last_error_code_get)                \
    X(kiv_handler_last_error_text_get) X(kiv_handler_log_handler_set)                      \
    X(kiv_handler_log_level_minimum_set) X(kiv_handler_image_create)                       \
    X(kiv_handler_image_create_empty) X(kiv_handler_image_get_next_image)                  \
    X(kiv_handler_image_set_next_image) X(kiv_handler_image_show)                          \
    X(kiv_handler_image_delete) X(kiv_handler_image_load_from_file)                        \
    X(kiv_handler_image_load_from_buffer) X(kiv_handler_image_raw_type_set)                \
    X(kiv_handler_image_raw_type_get) X(kiv_handler_image_pixel_set)                       \
    X(kiv_handler_image_pixel_get) X(kiv_handler_image_save_to_file)                       \
    X(kiv_handler_image_save_to_buffer) X(kiv_handler_image_get_size)                      \
    X(kiv_handler_image_fill) X(kiv_handler_image_draw_rectangle) X(kiv_handler_image_draw)
// clang-format on

// One function type per export: kiv_handler_hello_t, ...
#define KESTRUN_KIV_HANDLER_TYPE(name) using name##_t = decltype(&::name);
KESTRUN_KIV_HANDLER_FUNCTIONS(KESTRUN_KIV_HANDLER_TYPE)
#undef KESTRUN_KIV_HANDLER_TYPE

// "KHLL_DEBUG", "KHLL_INFO", "KHLL_WARNING", "KHLL_ERROR" for 0 to 3,
// "UNKNOWN" otherwise.
std::u16string HandlerLogLevelToText(std::uint32_t level);
// The names of the raw pixel types ("IT_16bpp_bgr565" for 32, ...);
// "UNKNOWN" for a value that names none.
std::u16string HandlerImageTypeToText(std::uint32_t type);

} // namespace kestrun
