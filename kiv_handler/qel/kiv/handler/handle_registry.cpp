#include "qel/kiv/handler/handle_registry.h"

#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel/kiv/handler/handler.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {

namespace {

struct handler_entry_t {
  int calls = 0;                        // calls of the exports working on it now
  bool doomed = false;                  // deleted: freed when `calls` drops to 0
  bool ending = false;                  // the last call is done and frees doomed_images
  std::vector<image_t*> doomed_images;  // deleted during a call: freed when the calls end
};

// Handlers and images of every thread: a handler is used by one thread at a
// time, but the table is shared.
struct registry_t {
  std::mutex mutex;
  std::unordered_map<handler_t*, handler_entry_t> handlers;
  std::unordered_map<image_t*, handler_t*> images;

  void forget_images_of(handler_t* handler) {
    std::erase_if(images, [handler](const auto& entry) { return entry.second == handler; });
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
      if (found != r.images.end()) {
        // An image is forgotten as soon as it or its handler is deleted.
        ++r.handlers.at(found->second).calls;
        handler_ = found->second;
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
  for (;;) {
    std::unique_lock lock(r.mutex);
    handler_entry_t& entry = r.handlers.at(handler_);
    if (entry.calls > 1 || (!entry.doomed && entry.doomed_images.empty())) {
      // The last call clears the mark of its own round; a call made from a
      // log line of that round leaves it.
      if (entry.calls == 1) entry.ending = false;
      --entry.calls;
      return;
    }
    if (entry.doomed) {
      r.handlers.erase(handler_);
      r.forget_images_of(handler_);
      lock.unlock();
      // Its images go with it; its log callback may still call, and finds
      // the handles refused.
      delete handler_;
      return;
    }
    // This call stays counted while the images go, so that the handler
    // outlives a delete of it from their log lines; but its work is done,
    // so an image deleted from those lines goes at once (see delete_image),
    // and the round ends however often the callback makes and deletes one.
    entry.ending = true;
    std::vector<image_t*> images = std::move(entry.doomed_images);
    entry.doomed_images.clear();
    lock.unlock();
    for (image_t* image : images) {
      try {
        handler_->image_delete(image);
      } catch (...) {
        // The image is gone from the handler's list before anything can fail.
      }
    }
  }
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
  r.images.emplace(image, handler_);
  return true;
}

void handle_call_t::delete_handler() const {
  registry_t& r = registry();
  std::lock_guard lock(r.mutex);
  r.handlers.at(handler_).doomed = true;
  r.forget_images_of(handler_);
}

void handle_call_t::delete_image() const {
  registry_t& r = registry();
  std::unique_lock lock(r.mutex);
  r.images.erase(image_);
  handler_entry_t& entry = r.handlers.at(handler_);
  // A call that is ending only frees what was deleted during it: it works on
  // no image any more.
  const int working = entry.calls - (entry.ending ? 1 : 0);
  if (working > 1) {
    // A call further up this thread works on the handler, maybe on this
    // very image: the image goes when that call ends.
    entry.doomed_images.push_back(image_);
    return;
  }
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
