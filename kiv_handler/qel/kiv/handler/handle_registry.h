#pragma once
// The handles the library gave out and has not deleted yet, so that the
// exports refuse a handle that is not live (deleted, or never given out)
// instead of following it, and so that a handler or an image deleted while
// a call still works on it (from the log callback of that call) is freed
// only when the call is done.
#include <cstdint>

#include "qel/kiv/handler/exceptions.h"

namespace qel::kiv::handler {

class handler_t;
class image_t;

// One call of an export on a live handler, or on a live image and its
// handler. While it lasts, the handler stays allocated, and so does the
// image; a handler deleted meanwhile is freed by the last call on it to end,
// an image deleted meanwhile by the last call on that image to end.
class handle_call_t {
 public:
  enum class kind_t { handler, image };

  // A call on `handle` when it is a live handler (or image); otherwise an
  // empty call, and, unless `function` is 0, the refusal is recorded for
  // `function` as this thread's handle error (see not_live_code).
  handle_call_t(kind_t kind, void* handle, const char* function);
  handle_call_t(const handle_call_t&) = delete;
  handle_call_t& operator=(const handle_call_t&) = delete;
  ~handle_call_t();

  explicit operator bool() const { return handler_ != nullptr; }
  handler_t* handler() const { return handler_; }
  image_t* image() const { return image_; }

  // Registers a handler made by kiv_handler_create.
  static void add_handler(handler_t* handler);
  // Registers an image just made by this call's handler; false (and not
  // registered) when the handler was deleted during the call: the image
  // then goes with it.
  bool add_image(image_t* image) const;
  // Refuses the handler (and its images) from now on; it is freed, with its
  // images, when the last call on it ends: this one, or the call from whose
  // log callback it was deleted.
  void delete_handler() const;
  // True when the handler was deleted during this call (from its log
  // callback): it is freed when the call ends.
  bool handler_deleted() const;
  // Refuses the image from now on and deletes it through its handler: at
  // once when no other call works on the image, else when the last such call
  // ends (a call further up this thread, from whose log callback it was
  // deleted). A call on the handler alone never holds it back, so the free
  // of an image is never left to a call's end that frees others too.
  void delete_image() const;

 private:
  handler_t* handler_ = nullptr;
  image_t* image_ = nullptr;
};

// This thread's handle error: the code (KIV_HANDLER_NULL for a handler,
// KIV_HANDLER_IMAGE_NULL for an image) and text of the last handle refused
// on this thread as not live. `handle` names the handle asked about: when no
// refusal was recorded yet, it is recorded as one. The text stays valid until
// the next refusal on this thread.
kiv_handler_error_code_t not_live_code(const void* handle, const char* function);
const char16_t* not_live_text(const void* handle, const char* function);

}  // namespace qel::kiv::handler
