#pragma once
// The image-handler bindings of the process: the loaded libkiv_handler.so,
// its handlers and their images, shared by every script context and keyed by
// the handles the library issued. Handlers and images are kept in the order
// they were made.

#include "image/KivHandler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrun {

class TKivHandlerGlobals {
public:
    // The file loaded by its bare name; the loader finds it beside
    // libkestrun.so through its RUNPATH.
    static constexpr const char16_t* kLibraryName = u"libkiv_handler.so";

    // The singleton, made empty on first use.
    static TKivHandlerGlobals& Instance();
    // Frees the singleton: image objects, handler objects, then the library.
    // The library stops with it; a later image-handler command starts anew.
    // Refused (an Exception that says why) while an image-handler command
    // runs, on any thread or further out on this one (a reset from a script
    // that the command's logging runs): it would unload the library under a
    // call of its own and free the objects that command holds.
    static void Reset();

    // An image-handler command under way, from its first look-up to its
    // end; Reset is refused while one is.
    class TCommandInFlight {
    public:
        TCommandInFlight();
        ~TCommandInFlight();
        TCommandInFlight(const TCommandInFlight&) = delete;
        TCommandInFlight& operator=(const TCommandInFlight&) = delete;
    };

    TKivHandlerGlobals() = default;
    ~TKivHandlerGlobals();
    TKivHandlerGlobals(const TKivHandlerGlobals&) = delete;
    TKivHandlerGlobals& operator=(const TKivHandlerGlobals&) = delete;

    // Null until a command loads the library.
    const TSmartPointer<TKivHandlerLibrary>& KivHandlerLibrary() const { return m_library; }
    // Loads the library when it is not loaded; a failure leaves it unloaded,
    // so the next call tries again.
    TKivHandlerLibrary& LoadedLibrary();

    // Registration raises EListError "Duplicates not allowed" for a handle
    // that is registered; the look-ups "Item not found" for one that is not.
    void AddHandler(const TKivHandlerPtr& handler);
    TKivHandlerPtr Handler(std::uintptr_t handle) const;
    // Removes and releases the handler's images, in the order they were
    // made, then the handler itself, which deletes it in the library. An
    // unknown handle changes nothing. Refused (an Exception that says why)
    // while a command works on the handler or one of its images (its
    // logging may run the script that deletes it).
    void RemoveHandler(std::uintptr_t handle);

    void AddImage(const TKivHandlerImagePtr& image);
    TKivHandlerImagePtr Image(std::uintptr_t handle) const;
    // The image, or null.
    TKivHandlerImagePtr FindImage(std::uintptr_t handle) const;
    // Removes the image and deletes it in the library, reporting the
    // library's failure; an unknown handle changes nothing.
    void RemoveImage(std::uintptr_t handle);

    std::size_t HandlerCount() const { return m_handlers.size(); }
    std::size_t ImageCount() const { return m_images.size(); }

private:
    template <class T>
    using TRegistry = std::vector<std::pair<std::uintptr_t, TSmartPointer<T>>>;

    TSmartPointer<TKivHandlerLibrary> m_library;
    TRegistry<TKivHandler> m_handlers;
    TRegistry<TKivHandlerImage> m_images;
};

} // namespace kestrun
