// The 26 exported functions. Each one is a firewall: handle test first, then
// everything inside a catch-all (`guarded` for those that work for a handler)
// that records the failure as the handler's last error and returns the
// neutral value.
#include <mutex>
#include <type_traits>

#include "UtfText.h"
#include "kiv_handler.h"
#include "qel/kiv/handler/exceptions.h"
#include "qel/kiv/handler/handle_registry.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/image_format.h"
#include "qel/tools/text.h"

using qel::kiv::handler::error_recorder;
using qel::kiv::handler::handle_call_t;
using qel::kiv::handler::handler_t;
using qel::kiv::handler::image_t;
using qel::kiv::handler::INVALID_VALUE;
using qel::kiv::handler::UNKNOWN;
using qel::tools::log::level_t;
using qel::types::point_t;
using qel::types::rectangle_t;

namespace {

// The last error text of a handler that its log callback deleted during
// kiv_handler_last_error_text_get, kept for the thread until the next such
// call on it.
thread_local std::u16string t_text_of_deleted_handler;

// A plain cast that looks nothing up; whether the handle is live has to be settled by a
// handle_call_t. A null handle stays null.
image_t* image_of(kiv_handler_image_handle_t handle) {
  return static_cast<image_t*>(handle);
}

// Adapts the host's C callback to the logger's function type. Both arguments are captured by
// value, since the closure is kept in a logger after the export that made it has returned.
handler_t::log_function_t host_log(kiv_handler_log_handler_t log_handler, uintptr_t user_data) {
  return [log_handler, user_data](level_t level, const std::wstring& text) {
    // The converted text lives only for this one callback; a host that wants to keep it must copy
    // it before returning.
    const std::u16string utf16 = qel::tools::wide_to_utf16(text);
    log_handler(user_data, static_cast<uint32_t>(level), utf16.c_str());
  };
}

// Deletes an image made by a failed call; the text of a second failure is
// appended to the first.
void clean_up(handler_t* handler, image_t* image, std::wstring& text) {
  // Nothing to undo when the call failed before the image was made.
  if (image == nullptr) return;
  try {
    handler->image_delete(image);
  } catch (...) {
    // Inside this catch the current exception is the one from image_delete. The caller's text,
    // taken earlier, stays in front, so the original cause is read first.
    text += L" exception while stack cleaning: " + qel::kiv::handler::current_exception_text();
  }
}

// A file name given to an export, for the host: its UTF-8 byte for byte (a
// valid surrogate pair and U+FFFD too), as the engine names host files; a
// name that cannot be written so (an unpaired surrogate) is refused
// (common/UtfText.h), instead of reaching the file of its U+FFFD.
std::wstring host_file_name(const char16_t* file_name) {
  // An empty refusal means the name can be used; otherwise it holds the reason, which becomes the
  // error message.
  const std::u16string refusal = utf_text::HostNameRefusal(file_name);
  if (!refusal.empty()) {
    // The code tag makes `guarded` record INVALID_VALUE; with the message alone the code would be
    // UNKNOWN.
    BOOST_THROW_EXCEPTION(qel::kiv::handler::invalid_value_error()
                          << qel::kiv::handler::tag_message(utf_text::Utf16ToUtf8(refusal))
                          << qel::kiv::handler::tag_kiv_handler_error_code(INVALID_VALUE));
  }
  return qel::tools::utf16_to_wide(file_name);
}

// Unlike clean_up this leaves the last error alone, so the reason the load failed is still there
// for the host. A failed deletion is only logged.
void clean_up_load(handler_t* handler, image_t* image) {
  if (image == nullptr) return;
  try {
    handler->image_delete(image);
  } catch (...) {
    // The log line can throw as well, and this runs outside `guarded`, so without the inner try an
    // exception could leave the export.
    try {
      QEL_LOG(handler->logger(), WARNING) << "could not clean up";
    } catch (...) {
    }
  }
}

// The frame of every export that works for a handler: whatever `work` raises
// becomes the handler's last error, and the export returns `failed`.
template <class F, class R = std::invoke_result_t<F&>>
R guarded(handler_t* handler, std::type_identity_t<R> failed, F&& work) noexcept {
  // R is deduced from what `work` returns and `failed` takes no part in the deduction, so a caller
  // can pass nullptr or a plain 0 and have it converted to image_t* or uint32_t.
  try {
    return work();
  } catch (...) {
    // The handler is still allocated here even if a log callback deleted it during `work`, because
    // the caller's handle_call_t outlives this frame. As the function is noexcept, an exception
    // from the recording itself would end the process.
    handler->handle_current_exception();
    return failed;
  }
}

// For work without a result. The host learns of a failure only by asking for the last error
// afterwards.
template <class F>
void guarded(handler_t* handler, F&& work) noexcept {
  try {
    work();
  } catch (...) {
    handler->handle_current_exception();
  }
}

}  // namespace

extern "C" {

// Needs no handler. The result is the given level plus 0x1000, so 2 comes back as 0x1002; the sum
// is unsigned and wraps at 32 bits.
KIV_HANDLER_EXPORT uint32_t kiv_handler_hello(kiv_handler_log_handler_t log_handler, uintptr_t user_data,
                                              uint32_t log_level_minimum) {
  if (log_handler != nullptr) log_handler(user_data, 0, u"Hello world!");
  return log_level_minimum + 0x1000;
}

KIV_HANDLER_EXPORT kiv_handler_handle_t kiv_handler_create(kiv_handler_log_handler_t log_handler, uintptr_t user_data,
                                                           uint32_t log_level_minimum) {
  // No logger exists yet, so this line goes straight to the callback, and the level test is done
  // by hand: level 0 passes only a minimum of 0.
  if (log_handler != nullptr && log_level_minimum == 0) log_handler(user_data, 0, u"kiv_handler_create enter");
  // Owns the handler until the very last step, so a throw before release() cannot leak it.
  std::unique_ptr<handler_t> handler;
  try {
    if (log_handler != nullptr) {
      handler = std::make_unique<handler_t>(host_log(log_handler, user_data), log_level_minimum);
    } else {
      handler = std::make_unique<handler_t>();
      // The level is stored even without a callback, so it is already in place when
      // kiv_handler_log_handler_set installs one later.
      handler->logger().minimum = log_level_minimum;
    }
    QEL_LOG(handler->logger(), DEBUG) << "leave";
    // Registration makes the pointer a live handle for the other exports. It comes before
    // release(), because if it throws the unique_ptr must still own the object.
    handle_call_t::add_handler(handler.get());
    return handler.release();
  } catch (...) {
    // The half-made handler goes first; the report below uses the host's callback directly and
    // does not need it.
    handler.reset();
    try {
      // There is no handler whose last error could be asked for, so this line is how the host gets
      // the cause. It is sent as level 3 and therefore held back when the minimum is above 3.
      if (log_handler != nullptr && log_level_minimum <= 3) {
        const std::u16string text = qel::tools::wide_to_utf16(qel::kiv::handler::current_exception_text());
        log_handler(user_data, 3, text.c_str());
      }
    } catch (...) {
    }
    return nullptr;
  }
}

KIV_HANDLER_EXPORT void kiv_handler_delete(kiv_handler_handle_t kiv_handler) {
  if (kiv_handler == nullptr) return;
  // The handle is looked up before anything is read through it, and the call tests false for one
  // that is not live. The object must stay a local of the whole export: while it exists, a handler
  // deleted by a callback remains allocated.
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  // Refused from here on, also to a log callback that deletes it again; freed
  // when this call ends, or, from the log callback of another call on the
  // handler, when that one ends.
  call.delete_handler();
  // Logging after the deletion works because `call` still holds the object. A failure is
  // swallowed, as the handle is already refused and its last error can no longer be read.
  try {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
  } catch (...) {
  }
}

KIV_HANDLER_EXPORT void kiv_handler_last_error_code_reset(kiv_handler_handle_t kiv_handler) {
  if (kiv_handler == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // Comes before the closing log line, so if that line throws, `guarded` records the new failure
    // over the cleared state.
    handler->last_error(qel::kiv::handler::NO_ERROR, L"");
    QEL_LOG(handler->logger(), INFO) << "leave";
  });
}

KIV_HANDLER_EXPORT kiv_handler_error_code_t kiv_handler_last_error_code_get(kiv_handler_handle_t kiv_handler) {
  // Without a handler there is nowhere to keep an error, so the null handle itself is reported as
  // the code, 1.
  if (kiv_handler == nullptr) return KIV_HANDLER_NULL;
  // Here the name is nullptr and goes to not_live_code instead, which supplies the answer for a
  // handle that is not live. kiv_handler_last_error_text_get does the same with not_live_text.
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, nullptr);
  if (!call) return qel::kiv::handler::not_live_code(kiv_handler, __func__);
  handler_t* handler = call.handler();
  // UNKNOWN is the answer when the query itself fails, so the host cannot tell that apart from a
  // recorded UNKNOWN.
  return guarded(handler, UNKNOWN, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // Read once into a local: the log callback below may record another error, and the value
    // returned should match the one logged.
    const auto code = handler->last_error_code();
    QEL_LOG(handler->logger(), INFO) << "returning: " << code;
    return code;
  });
}

KIV_HANDLER_EXPORT const char16_t* kiv_handler_last_error_text_get(kiv_handler_handle_t kiv_handler) {
  if (kiv_handler == nullptr) return nullptr;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, nullptr);
  if (!call) return qel::kiv::handler::not_live_text(kiv_handler, __func__);
  handler_t* handler = call.handler();
  return guarded(handler, nullptr, [&]() -> const char16_t* {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // Copied before the line is logged: its callback may record another
    // error or delete the handler, and the text handed out is the one logged.
    std::u16string text = handler->last_error_text_utf16();
    QEL_LOG(handler->logger(), INFO) << "returning: " << handler->last_error_text();
    // Asked after the log line, since its callback is what may have deleted the handler in the
    // meantime.
    if (call.handler_deleted()) {
      // The handler goes when this call returns: the text stays with the
      // thread.
      t_text_of_deleted_handler = std::move(text);
      return t_text_of_deleted_handler.c_str();
    }
    // The string is passed on to the handler because a pointer into this lambda's local would
    // dangle on return.
    return handler->hand_out(std::move(text));
  });
}

KIV_HANDLER_EXPORT void kiv_handler_log_handler_set(kiv_handler_handle_t kiv_handler,
                                                    kiv_handler_log_handler_t log_handler, uintptr_t user_data) {
  if (kiv_handler == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // This line still goes to the previous callback, while "leave" goes to the new one. The cast
    // to a data pointer prints an address; a standard stream would turn a function pointer into a
    // bool.
    QEL_LOG(handler->logger(), INFO) << "setting handler to: " << reinterpret_cast<const void*>(log_handler);
    // Clearing first makes this a replacement: at most one host callback is installed afterwards,
    // and a null log_handler leaves none.
    handler->logger().handlers.clear();
    if (log_handler != nullptr) handler->logger().handlers.push_back(host_log(log_handler, user_data));
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT void kiv_handler_log_level_minimum_set(kiv_handler_handle_t kiv_handler,
                                                          kiv_handler_log_level_t log_level_minimum) {
  if (kiv_handler == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    QEL_LOG(handler->logger(), INFO) << "setting log_level_minimum to: " << log_level_minimum;
    // Takes effect between the log lines: the two above were filtered by the old minimum, the one
    // below by the new. Raising the level can thus show "enter" without "leave".
    handler->logger().minimum = log_level_minimum;
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_create(kiv_handler_handle_t kiv_handler, uint32_t width,
                                                                       uint32_t height,
                                                                       const kiv_colour_t* initial_content) {
  if (kiv_handler == nullptr) return nullptr;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return nullptr;
  handler_t* handler = call.handler();
  // Declared outside the try so that the catch can delete an image that was made before a later
  // step threw.
  image_t* image = nullptr;
  // Written out instead of using `guarded`, because the text of a failed clean-up has to be joined
  // to the first cause before anything is recorded.
  try {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (initial_content == nullptr) {
      // The recorder is a temporary, destroyed at the end of this statement, so the error is in
      // place before the return.
      error_recorder(handler, INVALID_VALUE) << "initial_content is NULL";
      return nullptr;
    }
    // No element count is passed along, so the host has to size the array to suit width and
    // height.
    image = handler->image_create(width, height, initial_content);
    QEL_LOG(handler->logger(), INFO) << "returning: " << static_cast<const void*>(image);
    // A handler deleted from its log callback meanwhile takes the image along.
    return call.add_image(image) ? image : nullptr;
  } catch (...) {
    std::wstring text = qel::kiv::handler::current_exception_text();
    clean_up(handler, image, text);
    // The code is UNKNOWN whatever code the exception carried, unlike in the exports built on
    // `guarded`, which keep a tagged code.
    error_recorder(handler, UNKNOWN) << text;
    return nullptr;
  }
}

KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_create_empty(kiv_handler_handle_t kiv_handler,
                                                                             uint32_t width, uint32_t height,
                                                                             kiv_colour_t initial_colour) {
  if (kiv_handler == nullptr) return nullptr;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return nullptr;
  handler_t* handler = call.handler();
  image_t* image = nullptr;
  try {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // The colour comes by value, so there is no pointer to test as in kiv_handler_image_create.
    // Failures take the same path: text first, then clean-up, then the record.
    image = handler->image_create_empty(width, height, initial_colour);
    QEL_LOG(handler->logger(), INFO) << "returning: " << static_cast<const void*>(image);
    // A handler deleted from its log callback meanwhile takes the image along.
    return call.add_image(image) ? image : nullptr;
  } catch (...) {
    std::wstring text = qel::kiv::handler::current_exception_text();
    clean_up(handler, image, text);
    error_recorder(handler, UNKNOWN) << text;
    return nullptr;
  }
}

KIV_HANDLER_EXPORT kiv_handler_image_handle_t
kiv_handler_image_get_next_image(kiv_handler_image_handle_t kiv_handler_image) {
  if (kiv_handler_image == nullptr) return nullptr;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return nullptr;
  // An image handle also leads to the handler it belongs to. Errors of image calls are recorded
  // there, so that is the handler the host has to ask.
  handler_t* handler = call.handler();
  // A failure after the look-up (in the log) still returns what was found.
  image_t* next = nullptr;
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    next = image_of(kiv_handler_image)->next();
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
  return next;
}

KIV_HANDLER_EXPORT void kiv_handler_image_set_next_image(kiv_handler_image_handle_t kiv_handler_image,
                                                         kiv_handler_image_handle_t next_image) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    image_of(kiv_handler_image)->set_next(image_of(next_image));
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_show(kiv_handler_image_handle_t kiv_handler_image) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    handler->image_show(image_of(kiv_handler_image));
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_delete(kiv_handler_image_handle_t kiv_handler_image) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // Goes through the call and not handler->image_delete, because the handle must also stop
    // counting as live. The handler itself remains, so the next line can still log.
    call.delete_image();
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_load_from_file(kiv_handler_handle_t kiv_handler,
                                                                               const char16_t* file_name) {
  if (kiv_handler == nullptr) return nullptr;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return nullptr;
  handler_t* handler = call.handler();
  // Two pointers are kept on purpose: `image` is what was loaded, `loaded` is what may be handed
  // out. If the log line throws after a successful load, `image` is set while `loaded` is null,
  // and the image must be deleted.
  image_t* image = nullptr;
  image_t* loaded = guarded(handler, nullptr, [&]() -> image_t* {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (file_name == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "file_name is NULL";
      return nullptr;
    }
    // The name is checked before the load starts. A refused name throws while `image` is still
    // null, so there is nothing to clean up and the last error is INVALID_VALUE.
    image = handler->image_load_from_file(host_file_name(file_name));
    QEL_LOG(handler->logger(), INFO) << "returning: " << static_cast<const void*>(image);
    return call.add_image(image) ? image : nullptr;
  });
  // An image loaded before a later failure is not handed out.
  if (loaded == nullptr) clean_up_load(handler, image);
  return loaded;
}

KIV_HANDLER_EXPORT kiv_handler_image_handle_t kiv_handler_image_load_from_buffer(kiv_handler_handle_t kiv_handler,
                                                                                 const char16_t* content_type,
                                                                                 const uint8_t* content,
                                                                                 uint32_t content_size) {
  if (kiv_handler == nullptr) return nullptr;
  const handle_call_t call(handle_call_t::kind_t::handler, kiv_handler, __func__);
  if (!call) return nullptr;
  handler_t* handler = call.handler();
  image_t* image = nullptr;
  image_t* loaded = guarded(handler, nullptr, [&]() -> image_t* {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (content_type == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "content_type is NULL";
      return nullptr;
    }
    // Only the pointer is tested; a content_size of 0 goes on to the loader.
    if (content == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "content is NULL";
      return nullptr;
    }
    // The content type names no file, so it is converted directly, without the refusal check of
    // host_file_name.
    image = handler->image_load_from_buffer(qel::tools::utf16_to_wide(content_type), content, content_size);
    QEL_LOG(handler->logger(), INFO) << "returning: " << static_cast<const void*>(image);
    return call.add_image(image) ? image : nullptr;
  });
  // An image loaded before a later failure is not handed out.
  if (loaded == nullptr) clean_up_load(handler, image);
  return loaded;
}

KIV_HANDLER_EXPORT void kiv_handler_image_raw_type_set(kiv_handler_image_handle_t kiv_handler_image,
                                                       uint32_t raw_type) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), INFO) << "raw_type " << raw_type;
    // A null result is how an image in some other format is recognised; the type is then left
    // unset and an error recorded.
    auto* raw = image_of(kiv_handler_image)->raw_format();
    if (raw == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "the raw type can only be set to the raw image format";
      return;
    }
    raw->image_type(raw_type);
    QEL_LOG(handler->logger(), INFO) << "leave";
  });
}

KIV_HANDLER_EXPORT uint32_t kiv_handler_image_raw_type_get(kiv_handler_image_handle_t kiv_handler_image) {
  // All bits set means that no type was found. The same value comes back for a null handle, one
  // that is not live and an image that is not raw, and only the last of these leaves an error on
  // the handler.
  if (kiv_handler_image == nullptr) return 0xFFFFFFFFu;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return 0xFFFFFFFFu;
  handler_t* handler = call.handler();
  // A failure after the look-up (in the log) still returns what was found.
  uint32_t type = 0xFFFFFFFFu;
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    auto* raw = image_of(kiv_handler_image)->raw_format();
    if (raw == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "the raw type can only be retrieved from the raw image format";
      return;
    }
    // Stored in the outer variable before logging, which is what lets the value survive a throwing
    // log line.
    type = raw->image_type();
    QEL_LOG(handler->logger(), INFO) << "returning " << type;
  });
  return type;
}

KIV_HANDLER_EXPORT void kiv_handler_image_pixel_set(kiv_handler_image_handle_t kiv_handler_image, kiv_point_t position,
                                                    kiv_colour_t colour) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    const point_t<int> p(position);
    QEL_LOG(handler->logger(), DEBUG) << "position: " << p;
    // With a colour this overload writes; kiv_handler_image_pixel_get calls the one without. The
    // position is not compared with the image size here, and whatever pixel() raises ends up as
    // the last error.
    image_of(kiv_handler_image)->image_format().pixel(p, colour);
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_pixel_get(kiv_handler_image_handle_t kiv_handler_image, kiv_point_t position,
                                                    kiv_colour_t* colour) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    const point_t<int> p(position);
    QEL_LOG(handler->logger(), DEBUG) << "position: " << p;
    // The host's colour is written only after a successful read: on a null pointer or a throw from
    // pixel() nothing is stored, so check the last error before using the value.
    if (colour == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "colour is NULL";
      return;
    }
    *colour = image_of(kiv_handler_image)->image_format().pixel(p);
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_save_to_file(kiv_handler_image_handle_t kiv_handler_image,
                                                       const char16_t* file_name) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (file_name == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "file_name is NULL";
      return;
    }
    // As for loading, a name that cannot be written as UTF-8 is refused before save is called.
    image_of(kiv_handler_image)->save(host_file_name(file_name));
    QEL_LOG(handler->logger(), INFO) << "leave";
  });
}

KIV_HANDLER_EXPORT uint32_t kiv_handler_image_save_to_buffer(kiv_handler_image_handle_t kiv_handler_image,
                                                             const char16_t* content_type, uint8_t* content,
                                                             uint32_t content_size) {
  if (kiv_handler_image == nullptr) return 0;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return 0;
  handler_t* handler = call.handler();
  // 0 stands for failure in every early exit and in the catch, so the host finds the reason in the
  // last error.
  return guarded(handler, 0, [&]() -> uint32_t {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (content_type == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "content_type is NULL";
      return 0;
    }
    if (content == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "content is NULL";
      return 0;
    }
    // A buffer without room is an error, so passing 0 does not work as a query for the size
    // needed.
    if (content_size == 0) {
      error_recorder(handler, INVALID_VALUE) << "content_size is NULL";
      return 0;
    }
    const uint32_t size =
        image_of(kiv_handler_image)->save(qel::tools::utf16_to_wide(content_type), content, content_size);
    QEL_LOG(handler->logger(), INFO) << "returning: " << size;
    return size;
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_get_size(kiv_handler_image_handle_t kiv_handler_image,
                                                   kiv_point_t* result_point) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (result_point == nullptr) {
      error_recorder(handler, INVALID_VALUE) << "result_point is NULL";
      return;
    }
    // The size is fetched completely before either field is written, so a throw here leaves the
    // host's point as it was.
    const point_t<int> size = image_of(kiv_handler_image)->size();
    result_point->x = size.x;
    result_point->y = size.y;
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_fill(kiv_handler_image_handle_t kiv_handler_image, kiv_colour_t colour) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    image_of(kiv_handler_image)->image_format().fill(colour);
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_draw_rectangle(kiv_handler_image_handle_t kiv_handler_image,
                                                         kiv_rectangle_t rectangle, kiv_colour_t colour,
                                                         uint32_t filled) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    // Only the low byte decides: 0x100 counts as not filled, 0x101 as filled.
    if ((filled & 0xFF) != 0) {
      image_of(kiv_handler_image)->image_format().draw_rectangle_filled(rectangle_t<int>(rectangle), colour);
    } else {
      // Nothing is drawn and no error is recorded; the warning in the log is the only sign for the
      // host.
      QEL_LOG(handler->logger(), WARNING) << "Not filled rectangles are not supported!";
    }
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

KIV_HANDLER_EXPORT void kiv_handler_image_draw(kiv_handler_image_handle_t kiv_handler_image,
                                               kiv_handler_image_handle_t source_image,
                                               kiv_rectangle_t source_rectangle, kiv_point_t destination_position) {
  if (kiv_handler_image == nullptr) return;
  const handle_call_t call(handle_call_t::kind_t::image, kiv_handler_image, __func__);
  if (!call) return;
  handler_t* handler = call.handler();
  guarded(handler, [&] {
    QEL_LOG(handler->logger(), DEBUG) << "enter";
    if (source_image == nullptr) {
      // Thrown without a code tag, so a null source is recorded as UNKNOWN, while a source that is
      // not live, below, gives INVALID_VALUE.
      BOOST_THROW_EXCEPTION(qel::kiv::handler::invalid_value_error()
                            << qel::kiv::handler::tag_message("source_image is NULL."));
    }
    // The source needs its own look-up, as the first one covers only the destination. It has to
    // stay in scope until draw() is done. No name is passed, because the reason is recorded here,
    // on the destination's handler.
    const handle_call_t source(handle_call_t::kind_t::image, source_image, nullptr);
    if (!source) {
      error_recorder(handler, INVALID_VALUE) << "source_image is not a live image: it was deleted, or never given out";
      return;
    }
    image_of(kiv_handler_image)
        ->draw(*image_of(source_image), rectangle_t<int>(source_rectangle), point_t<int>(destination_position));
    QEL_LOG(handler->logger(), DEBUG) << "leave";
  });
}

}  // extern "C"
