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

// Plain data, so that it is never destroyed: the library may stop in an
// exit handler, after the thread's objects are gone. Calls nest deeper than
// kOwners only from callbacks within callbacks; the ones past it are
// counted, not kept.
constexpr int kOwners = 64;
struct TThreadOwners {
    // The owners of the calls under way, innermost last.
    TChangeOwner active[kOwners];
    int depth;
    // Every owner seen since the outermost call began.
    TChangeOwner seen[kOwners];
    int seenCount;
};

TThreadOwners& ThreadOwners()
{
    thread_local TThreadOwners owners{};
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
    if (owners.depth == 0) owners.seenCount = 0;
    if (owners.depth < kOwners) owners.active[owners.depth] = owner;
    ++owners.depth;
    TChangeOwner* seenEnd = owners.seen + owners.seenCount;
    if (owners.seenCount < kOwners && std::find(owners.seen, seenEnd, owner) == seenEnd)
        owners.seen[owners.seenCount++] = owner;
}

TChangeOwnerScope::~TChangeOwnerScope()
{
    --ThreadOwners().depth;
}

TChangeOwner CurrentChangeOwner() noexcept
{
    const TThreadOwners& owners = ThreadOwners();
    return owners.depth == 0 ? nullptr : owners.active[std::min(owners.depth, kOwners) - 1];
}

bool CallerOwnsAny(const std::vector<TChangeOwner>& owners) noexcept
{
    const TThreadOwners& thread = ThreadOwners();
    for (int i = 0; i < std::min(thread.depth, kOwners); ++i)
        if (thread.active[i] && std::find(owners.begin(), owners.end(), thread.active[i]) != owners.end()) return true;
    return false;
}

std::vector<TChangeOwner> OwnersOfThisCall()
{
    const TThreadOwners& owners = ThreadOwners();
    return std::vector<TChangeOwner>(owners.seen, owners.seen + owners.seenCount);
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
