#include "qel/kiv/handler/handle_registry.h"

#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "qel/kiv/handler/handler.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

namespace {

struct handler_entry_t {
  int calls = 0;        // calls of the exports working on it or on one of its images now
  bool doomed = false;  // deleted: freed, with its images, when `calls` drops to 0
};

// An image is freed by the end of the last call that works on it, never by a
// call that merely works on its handler: so each deleted image has exactly
// one call that frees it, and no call's end waits for frees that log lines
// whose callback deletes more.
struct image_entry_t {
  handler_t* handler = nullptr;
  int calls = 0;         // calls of the exports working on this image now (a draw's source too)
  bool deleted = false;  // refused; freed when `calls` drops to 0
};

// Handlers and images of every thread: a handler is used by one thread at a
// time, but the table is shared.
struct registry_t {
  std::mutex mutex;
  std::unordered_map<handler_t*, handler_entry_t> handlers;
  std::unordered_map<image_t*, image_entry_t> images;

  void forget_images_of(handler_t* handler) {
    std::erase_if(images, [handler](const auto& entry) { return entry.second.handler == handler; });
  }
};

// Made when the library is loaded and freed when it is unloaded, so that a
// host that loads and unloads it again and again leaves nothing behind. Made
// at the load rather than at the first call: a host that loads the library
// and then arranges an exit handler of its own that deletes its handlers
// (as Kestrun does) finds the table alive there, since exit handlers run in
// the reverse order of their making.
registry_t g_registry;

registry_t& registry() {
  return g_registry;
}

struct not_live_t {
  kiv_handler_error_code_t code = NO_ERROR;
  std::u16string text;
};
thread_local not_live_t t_not_live;

void record_not_live(const void* handle, const char* function, bool image) {
  try {
    std::wostringstream text;
    text << function << L": the " << (image ? L"image" : L"handler") << L" handle " << handle
         << L" is not live: it was deleted" << (image ? L" (or its handler was)" : L"")
         << L", or never given out by this library";
    t_not_live.text = tools::wide_to_utf16(text.str());
  } catch (...) {
    t_not_live.text.clear();
  }
  t_not_live.code = image ? KIV_HANDLER_IMAGE_NULL : KIV_HANDLER_NULL;
}

}  // namespace

handle_call_t::handle_call_t(kind_t kind, void* handle, const char* function) {
  registry_t& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (kind == kind_t::handler) {
      const auto found = r.handlers.find(static_cast<handler_t*>(handle));
      if (found != r.handlers.end() && !found->second.doomed) {
        ++found->second.calls;
        handler_ = found->first;
        return;
      }
    } else {
      const auto found = r.images.find(static_cast<image_t*>(handle));
      // An image is forgotten as soon as its handler is deleted.
      if (found != r.images.end() && !found->second.deleted) {
        ++found->second.calls;
        ++r.handlers.at(found->second.handler).calls;
        handler_ = found->second.handler;
        image_ = found->first;
        return;
      }
    }
  }
  if (function != nullptr) record_not_live(handle, function, kind == kind_t::image);
}

handle_call_t::~handle_call_t() {
  if (handler_ == nullptr) return;
  registry_t& r = registry();
  std::unique_lock lock(r.mutex);
  if (image_ != nullptr) {
    const auto found = r.images.find(image_);
    if (found != r.images.end() && --found->second.calls == 0 && found->second.deleted) {
      r.images.erase(found);
      lock.unlock();
      // This call stays counted on the handler while the image goes, so that
      // the handler outlives a delete of it from the image's log lines.
      try {
        handler_->image_delete(image_);
      } catch (...) {
        // The image is gone from the handler's list before anything can fail.
      }
      lock.lock();
    }
  }
  handler_entry_t& entry = r.handlers.at(handler_);
  if (--entry.calls > 0 || !entry.doomed) return;
  r.handlers.erase(handler_);
  r.forget_images_of(handler_);
  lock.unlock();
  // Its images go with it; its log callback may still call, and finds the
  // handles refused.
  delete handler_;
}

void handle_call_t::add_handler(handler_t* handler) {
  registry_t& r = registry();
  std::lock_guard lock(r.mutex);
  r.handlers.emplace(handler, handler_entry_t{});
}

bool handle_call_t::add_image(image_t* image) const {
  registry_t& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.handlers.at(handler_).doomed) return false;
  r.images.insert_or_assign(image, image_entry_t{handler_});
  return true;
}

void handle_call_t::delete_handler() const {
  registry_t& r = registry();
  std::lock_guard lock(r.mutex);
  r.handlers.at(handler_).doomed = true;
  r.forget_images_of(handler_);
}

bool handle_call_t::handler_deleted() const {
  registry_t& r = registry();
  std::lock_guard lock(r.mutex);
  return r.handlers.at(handler_).doomed;
}

void handle_call_t::delete_image() const {
  registry_t& r = registry();
  std::unique_lock lock(r.mutex);
  const auto found = r.images.find(image_);
  // Its handler was deleted from this call's log callback: the image goes
  // with it.
  if (found == r.images.end()) return;
  image_entry_t& entry = found->second;
  entry.deleted = true;
  // Another call works on the image (further up this thread: the delete
  // comes from its log callback): the last of them frees it as it ends.
  if (entry.calls > 1) return;
  // Only this call works on it: it goes at once, while this call keeps the
  // handler counted.
  r.images.erase(found);
  lock.unlock();
  handler_->image_delete(image_);
}

kiv_handler_error_code_t not_live_code(const void* handle, const char* function) {
  if (t_not_live.code == NO_ERROR) record_not_live(handle, function, false);
  return t_not_live.code;
}

const char16_t* not_live_text(const void* handle, const char* function) {
  if (t_not_live.code == NO_ERROR) record_not_live(handle, function, false);
  return t_not_live.text.c_str();
}

}  // namespace qel::kiv::handler
