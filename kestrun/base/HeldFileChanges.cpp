#include "base/HeldFileChanges.h"

#include "base/Logger.h"
#include "base/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

namespace kestrun {

namespace {

struct TRegistry {
    std::mutex mutex;
    std::vector<IHeldFileChanges*> holders;
    // The number of holders, read without the lock by every open of a file.
    std::atomic<std::size_t> count{0};
};

TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

std::vector<IHeldFileChanges*> Holders()
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    return registry.holders;
}

// Still registered: a save of another holder may have saved or freed it.
bool Registered(IHeldFileChanges* holder)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    return std::find(registry.holders.begin(), registry.holders.end(), holder) != registry.holders.end();
}

} // namespace

void RegisterHeldFileChanges(IHeldFileChanges& holder)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    if (std::find(registry.holders.begin(), registry.holders.end(), &holder) != registry.holders.end()) return;
    registry.holders.push_back(&holder);
    registry.count.store(registry.holders.size());
}

void UnregisterHeldFileChanges(IHeldFileChanges& holder) noexcept
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.holders, &holder);
    registry.count.store(registry.holders.size());
}

void SaveHeldChangesOfFile(const std::string& osPath)
{
    if (!AnyHeldFileChanges()) return;
    struct stat st {};
    if (::stat(osPath.c_str(), &st) != 0) return;
    for (IHeldFileChanges* holder : Holders())
        if (Registered(holder) && holder->HoldsChangesFor(st.st_dev, st.st_ino)) holder->SaveHeldChanges();
}

bool AnyHeldFileChanges() noexcept
{
    return Registry().count.load() != 0;
}

void SaveAllHeldFileChanges(TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    std::exception_ptr first;
    for (IHeldFileChanges* holder : Holders()) {
        if (!Registered(holder)) continue;
        try {
            holder->SaveHeldChanges();
        } catch (const std::exception& e) {
            if (!first) {
                first = std::current_exception();
            } else if (logger) {
                logger->PrintLn(u"ERROR: " + Utf8ToUtf16(e.what()));
            }
        }
    }
    if (first) std::rethrow_exception(first);
}

} // namespace kestrun
