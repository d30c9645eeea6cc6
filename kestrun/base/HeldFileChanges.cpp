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

// A weak reference with the holder's address: entries are told apart
// without a strong reference, whose release under the lock could run the
// holder's destructor there.
struct THolderEntry {
    std::weak_ptr<IHeldFileChanges> holder;
    const IHeldFileChanges* address = nullptr;
};

struct TRegistry {
    std::mutex mutex;
    std::vector<THolderEntry> holders;
    // The number of holders, read without the lock by every open of a file.
    std::atomic<std::size_t> count{0};
};

TRegistry& Registry()
{
    // Never destroyed: holders may unregister from destructors that run at
    // the process's exit, after the statics of this file would be gone.
    static TRegistry* registry = new TRegistry;
    return *registry;
}

// The holders still alive, each held for the call.
std::vector<std::shared_ptr<IHeldFileChanges>> Holders()
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::vector<std::shared_ptr<IHeldFileChanges>> alive;
    for (const THolderEntry& entry : registry.holders)
        if (auto holder = entry.holder.lock()) alive.push_back(std::move(holder));
    return alive;
}

struct TThreadOwners {
    // The owners of the calls under way, innermost last.
    std::vector<TChangeOwner> active;
    // Every owner seen since the outermost call began.
    std::vector<TChangeOwner> seen;
};

TThreadOwners& ThreadOwners()
{
    thread_local TThreadOwners owners;
    return owners;
}

// Saves each holder in turn; the first failure is raised at the end.
void SaveEach(const std::vector<std::shared_ptr<IHeldFileChanges>>& holders, TLogger* logger)
{
    std::exception_ptr first;
    for (const auto& holder : holders) {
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

} // namespace

TChangeOwnerScope::TChangeOwnerScope(TChangeOwner owner)
{
    TThreadOwners& owners = ThreadOwners();
    if (owners.active.empty()) owners.seen.clear();
    owners.active.push_back(owner);
    if (std::find(owners.seen.begin(), owners.seen.end(), owner) == owners.seen.end()) owners.seen.push_back(owner);
}

TChangeOwnerScope::~TChangeOwnerScope()
{
    ThreadOwners().active.pop_back();
}

TChangeOwner CurrentChangeOwner() noexcept
{
    const TThreadOwners& owners = ThreadOwners();
    return owners.active.empty() ? nullptr : owners.active.back();
}

bool CallerOwnsAny(const std::vector<TChangeOwner>& owners) noexcept
{
    for (const TChangeOwner owner : ThreadOwners().active)
        if (owner && std::find(owners.begin(), owners.end(), owner) != owners.end()) return true;
    return false;
}

std::vector<TChangeOwner> OwnersOfThisCall()
{
    return ThreadOwners().seen;
}

void RegisterHeldFileChanges(const std::shared_ptr<IHeldFileChanges>& holder)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.holders,
                  [&](const THolderEntry& entry) { return entry.holder.expired() || entry.address == holder.get(); });
    registry.holders.push_back({holder, holder.get()});
    registry.count.store(registry.holders.size());
}

void UnregisterHeldFileChanges(const IHeldFileChanges& holder) noexcept
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.holders,
                  [&](const THolderEntry& entry) { return entry.holder.expired() || entry.address == &holder; });
    registry.count.store(registry.holders.size());
}

void SaveHeldChangesOfFile(const std::string& osPath)
{
    if (!AnyHeldFileChanges()) return;
    struct stat st {};
    if (::stat(osPath.c_str(), &st) != 0) return;
    for (const auto& holder : Holders())
        if (holder->HoldsChangesFor(st.st_dev, st.st_ino)) holder->SaveHeldChanges();
}

const std::u16string& HostFileAccess(const std::u16string& name)
{
    if (AnyHeldFileChanges()) SaveHeldChangesOfFile(Utf16ToUtf8(name));
    return name;
}

bool AnyHeldFileChanges() noexcept
{
    return Registry().count.load() != 0;
}

void SaveHeldChangesOwnedBy(const std::vector<TChangeOwner>& owners, TLogger* logger)
{
    if (!AnyHeldFileChanges() || owners.empty()) return;
    // The caller answers for every owner it names: their failures raise.
    std::vector<std::unique_ptr<TChangeOwnerScope>> scopes;
    for (const TChangeOwner owner : owners)
        scopes.push_back(std::make_unique<TChangeOwnerScope>(owner));
    std::vector<std::shared_ptr<IHeldFileChanges>> owned;
    for (auto& holder : Holders())
        if (std::any_of(owners.begin(), owners.end(),
                        [&](TChangeOwner owner) { return holder->HoldsChangesOf(owner); }))
            owned.push_back(std::move(holder));
    SaveEach(owned, logger);
}

void SaveAllHeldFileChanges(TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    SaveEach(Holders(), logger);
}

} // namespace kestrun
