#include "image/KivHandlerGlobals.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace kestrun {

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<TKivHandlerGlobals> g_instance;
// The image-handler commands under way (TCommandInFlight).
std::atomic<int> g_commandsInFlight{0};

template <class TRegistry>
auto FindEntry(TRegistry& registry, std::uintptr_t handle)
{
    return std::find_if(registry.begin(), registry.end(),
                        [handle](const auto& entry) { return entry.first == handle; });
}

// Deletes the library image even while another reference keeps the object;
// a failure is not reported, as when the object itself goes.
void ReleaseQuietly(TKivHandlerImage& image)
{
    try {
        image.Release();
    } catch (...) {
    }
}

} // namespace

TKivHandlerGlobals& TKivHandlerGlobals::Instance()
{
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_unique<TKivHandlerGlobals>();
    return *g_instance;
}

void TKivHandlerGlobals::Reset()
{
    std::unique_ptr<TKivHandlerGlobals> old;
    {
        std::lock_guard lock(g_instanceMutex);
        if (const int running = g_commandsInFlight.load(); running > 0)
            throw Exception(u"kiv handler reset refused: " + IntToStr(running) +
                            u" image-handler command(s) still run, and the reset would unload the image library "
                            u"under them (a reset from the logging of such a command)");
        old = std::move(g_instance);
    }
    // Destroyed outside the lock: the objects log while they go.
}

TKivHandlerGlobals::TCommandInFlight::TCommandInFlight()
{
    g_commandsInFlight.fetch_add(1);
}

TKivHandlerGlobals::TCommandInFlight::~TCommandInFlight()
{
    g_commandsInFlight.fetch_sub(1);
}

TKivHandlerGlobals::~TKivHandlerGlobals()
{
    // Images first, while their handlers still live; then the handlers; the
    // library last. Each registry is emptied in the order of creation.
    while (!m_images.empty()) {
        TKivHandlerImagePtr image = std::move(m_images.front().second);
        m_images.erase(m_images.begin());
        ReleaseQuietly(*image);
    }
    while (!m_handlers.empty()) {
        TKivHandlerPtr handler = std::move(m_handlers.front().second);
        m_handlers.erase(m_handlers.begin());
    }
    m_library = nullptr;
}

TKivHandlerLibrary& TKivHandlerGlobals::LoadedLibrary()
{
    if (m_library.IsNull()) m_library = TSmartPointer<TKivHandlerLibrary>(new TKivHandlerLibrary(kLibraryName));
    return *m_library;
}

void TKivHandlerGlobals::AddHandler(const TKivHandlerPtr& handler)
{
    if (FindEntry(m_handlers, handler->Handle()) != m_handlers.end()) throw EListError(u"Duplicates not allowed");
    m_handlers.emplace_back(handler->Handle(), handler);
}

TKivHandlerPtr TKivHandlerGlobals::Handler(std::uintptr_t handle) const
{
    const auto entry = FindEntry(m_handlers, handle);
    if (entry == m_handlers.end()) throw EListError(u"Item not found");
    return entry->second;
}

void TKivHandlerGlobals::RemoveHandler(std::uintptr_t handle)
{
    const auto entry = FindEntry(m_handlers, handle);
    if (entry == m_handlers.end()) return;
    if (const int uses = entry->second->Uses(); uses > 0)
        throw Exception(u"kiv handler " + UIntToStr(handle) + u" delete refused: " + IntToStr(uses) +
                        u" command(s) on the handler or its images still run (a delete from the logging of such a "
                        u"command)");
    // The handler and its images leave the registries before anything is
    // released: the releases log, and a script run from that logging finds
    // none of them (a second delete of the handler changes nothing) while
    // the registries may change under it.
    TKivHandlerPtr removed = std::move(entry->second);
    m_handlers.erase(entry);
    std::vector<TKivHandlerImagePtr> images;
    for (auto it = m_images.begin(); it != m_images.end();) {
        if (&it->second->Handler() == removed.Get()) {
            images.push_back(std::move(it->second));
            it = m_images.erase(it);
        } else {
            ++it;
        }
    }
    // The library would free these images with the handler; releasing them
    // here first, in the order they were made, keeps no object with a freed
    // handle.
    for (const TKivHandlerImagePtr& image : images)
        ReleaseQuietly(*image);
}

void TKivHandlerGlobals::AddImage(const TKivHandlerImagePtr& image)
{
    if (FindEntry(m_images, image->Handle()) != m_images.end()) throw EListError(u"Duplicates not allowed");
    m_images.emplace_back(image->Handle(), image);
}

TKivHandlerImagePtr TKivHandlerGlobals::Image(std::uintptr_t handle) const
{
    const auto entry = FindEntry(m_images, handle);
    if (entry == m_images.end()) throw EListError(u"Item not found");
    return entry->second;
}

TKivHandlerImagePtr TKivHandlerGlobals::FindImage(std::uintptr_t handle) const
{
    const auto entry = FindEntry(m_images, handle);
    return entry == m_images.end() ? TKivHandlerImagePtr() : entry->second;
}

void TKivHandlerGlobals::RemoveImage(std::uintptr_t handle)
{
    const auto entry = FindEntry(m_images, handle);
    if (entry == m_images.end()) return;
    TKivHandlerImagePtr image = std::move(entry->second);
    m_images.erase(entry);
    image->Release();
}

} // namespace kestrun
