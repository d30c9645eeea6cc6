#include "base/HeldFileChanges.h"

#include "base/Logger.h"
#include "base/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace kestrun {

namespace {

struct TRegistry {
    std::mutex mutex;
    std::vector<std::shared_ptr<IHeldFileChanges>> holders;
    // The number of holders, read without the lock by every route.
    std::atomic<std::size_t> count{0};
};

TRegistry& Registry()
{
    // Never destroyed: the library may stop in an exit handler, after the
    // statics of this file would be gone.
    static TRegistry* registry = new TRegistry;
    return *registry;
}

// The holders, each held for the call.
std::vector<std::shared_ptr<IHeldFileChanges>> Holders()
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    return registry.holders;
}

std::atomic<TChangeOwner> g_lastOwner{0};

// Plain data, so that it is never destroyed: the library may stop in an
// exit handler, after the thread's objects are gone.
thread_local TChangeOwner t_owner = 0;

// Saves each holder in turn; the first failure is raised at the end, the
// others and the holders' own lines are logged, after every lock.
void SaveEach(const std::vector<std::shared_ptr<IHeldFileChanges>>& holders, TLogger* logger)
{
    std::exception_ptr first;
    std::vector<std::u16string> lines;
    for (const auto& holder : holders) {
        try {
            holder->SaveHeldChanges();
        } catch (const std::exception& e) {
            if (!first) {
                first = std::current_exception();
            } else {
                lines.push_back(u"ERROR: " + Utf8ToUtf16(e.what()));
            }
        }
    }
    LogHeldChangeLines(logger, lines);
    if (first) std::rethrow_exception(first);
}

} // namespace

TChangeOwnerScope::TChangeOwnerScope(TChangeOwner owner) : m_outer(t_owner)
{
    t_owner = owner;
}

TChangeOwnerScope::~TChangeOwnerScope()
{
    t_owner = m_outer;
}

TChangeOwner CurrentChangeOwner() noexcept
{
    return t_owner;
}

TChangeOwner NewChangeOwner() noexcept
{
    return ++g_lastOwner;
}

void RegisterHeldFileChanges(const std::shared_ptr<IHeldFileChanges>& holder)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& held : registry.holders)
        if (held.get() == holder.get()) return;
    registry.holders.push_back(holder);
    registry.count.store(registry.holders.size());
}

void UnregisterHeldFileChanges(const IHeldFileChanges& holder) noexcept
{
    TRegistry& registry = Registry();
    // Let go after the lock: the registry's may be the last reference.
    std::shared_ptr<IHeldFileChanges> released;
    {
        std::lock_guard lock(registry.mutex);
        const auto found = std::find_if(registry.holders.begin(), registry.holders.end(),
                                        [&](const auto& held) { return held.get() == &holder; });
        if (found == registry.holders.end()) return;
        released = std::move(*found);
        registry.holders.erase(found);
        registry.count.store(registry.holders.size());
    }
}

void SaveHeldChangesOfFile(const std::string& osPath, TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    struct stat st {};
    if (::stat(osPath.c_str(), &st) != 0) return;
    std::vector<std::shared_ptr<IHeldFileChanges>> holders;
    for (auto& holder : Holders())
        if (holder->HoldsChangesFor(st.st_dev, st.st_ino)) holders.push_back(std::move(holder));
    SaveEach(holders, logger);
}

const std::u16string& HostFileAccess(const std::u16string& name, TLogger* logger)
{
    if (AnyHeldFileChanges()) SaveHeldChangesOfFile(Utf16ToUtf8(name), logger);
    return name;
}

bool AnyHeldFileChanges() noexcept
{
    return Registry().count.load() != 0;
}

void SaveHeldChangesOwnedBy(TChangeOwner owner, TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    std::vector<std::shared_ptr<IHeldFileChanges>> owned;
    for (auto& holder : Holders())
        if (holder->HoldsChangesOf(owner)) owned.push_back(std::move(holder));
    SaveEach(owned, logger);
}

void SaveAllHeldFileChanges(TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    std::vector<std::u16string> lines;
    for (const auto& holder : Holders())
        holder->SaveAtStop(lines);
    // What could not be saved is named in the lines; nobody is left to
    // hold it for.
    std::vector<std::shared_ptr<IHeldFileChanges>> released;
    {
        TRegistry& registry = Registry();
        std::lock_guard lock(registry.mutex);
        released.swap(registry.holders);
        registry.count.store(0);
    }
    released.clear();
    LogHeldChangeLines(logger, lines);
}

void LogHeldChangeLines(TLogger* logger, const std::vector<std::u16string>& lines) noexcept
{
    if (!logger) return;
    for (const std::u16string& line : lines) {
        try {
            logger->PrintLn(line);
        } catch (...) {
        }
    }
}

} // namespace kestrun
