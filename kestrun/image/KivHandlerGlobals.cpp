#include "image/KivHandlerGlobals.h"

#include "base/Exceptions.h"

#include <algorithm>
#include <mutex>

namespace kestrun {

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<TKivHandlerGlobals> g_instance;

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
        old = std::move(g_instance);
    }
    // Destroyed outside the lock: the objects log while they go.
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
    const TKivHandler* handler = entry->second.Get();
    // The library would free these images with the handler; releasing them
    // here first keeps no object with a freed handle registered.
    for (auto it = m_images.begin(); it != m_images.end();) {
        if (&it->second->Handler() == handler) {
            TKivHandlerImagePtr image = std::move(it->second);
            it = m_images.erase(it);
            ReleaseQuietly(*image);
        } else {
            ++it;
        }
    }
    TKivHandlerPtr removed = std::move(FindEntry(m_handlers, handle)->second);
    m_handlers.erase(FindEntry(m_handlers, handle));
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
