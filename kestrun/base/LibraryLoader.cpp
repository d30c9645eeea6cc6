#include "base/LibraryLoader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace kestrun {

namespace {

// The folders in which the loader looks for a bare name that this module
// asks for: LD_LIBRARY_PATH, this module's RUNPATH with $ORIGIN expanded, the
// system folders.
std::vector<std::string> OwnSearchPath()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&OwnSearchPath), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !map)
        return {};
    // The main program has an empty name in the link map.
    void* self =
        (map->l_name && *map->l_name) ? dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
    if (!self) return {};
    std::vector<std::string> folders;
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::unique_ptr<std::max_align_t[]> storage(
            new std::max_align_t[(size.dls_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
        auto* search = reinterpret_cast<Dl_serinfo*>(storage.get());
        search->dls_size = size.dls_size;
        search->dls_cnt = size.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFOSIZE, search) == 0 && dlinfo(self, RTLD_DI_SERINFO, search) == 0)
            for (unsigned i = 0; i < search->dls_cnt; ++i)
                if (search->dls_serpath[i].dls_name && *search->dls_serpath[i].dls_name)
                    folders.emplace_back(search->dls_serpath[i].dls_name);
    }
    dlclose(self);
    return folders;
}

std::atomic<void (*)()> g_libraryLoaded{nullptr};

// The loader's count of the objects it has loaded since the program
// started: it changes when a load brings a new object.
unsigned long long LoadedObjects()
{
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) {
            if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
                *static_cast<unsigned long long*>(data) = info->dlpi_adds;
            return 1; // the count is the same in every entry
        },
        &adds);
    return adds;
}

void* Open(const std::string& name)
{
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle || name.find('/') != std::string::npos) return handle;
    for (const std::string& folder : OwnSearchPath()) {
        const std::string path = folder + "/" + name;
        if (access(path.c_str(), F_OK) != 0) continue;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) return handle;
    }
    return nullptr;
}

} // namespace

void SetLibraryLoadedCallBack(void (*callback)())
{
    g_libraryLoaded.store(callback);
}

// dlopen by a bare name searches the folders of the module that calls it.
// Where a sanitizer's wrapper of dlopen stands between, the loader sees the
// wrapper as the caller and misses this module's RUNPATH; the folders of
// this module are then tried one by one, in the loader's order.
void* OpenLibraryByName(const std::string& name)
{
    const unsigned long long before = LoadedObjects();
    void* handle = Open(name);
    if (handle && LoadedObjects() != before)
        if (void (*callback)() = g_libraryLoaded.load()) callback();
    return handle;
}

} // namespace kestrun
