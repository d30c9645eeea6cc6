#include "base/HeldFileChanges.h"

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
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

// The innermost call's scope on this thread. Plain data, so that it is
// never destroyed: the library may stop in an exit handler, after the
// thread's objects are gone.
thread_local TChangeOwnerScope* t_scope = nullptr;

// Runs `visit` on each holder that `wanted` picks. Each holds the whole
// tree of a host file: no save gives another holder changes.
void EachPicked(const std::function<bool(const IHeldFileChanges&)>& wanted,
                const std::function<void(IHeldFileChanges&)>& visit)
{
    // Kept for the whole walk, so that no holder let go meanwhile leaves
    // its address to another.
    const std::vector<std::shared_ptr<IHeldFileChanges>> holders = Holders();
    for (const auto& holder : holders)
        if (wanted(*holder)) visit(*holder);
}

// Saves each holder that `wanted` picks. The first failure
// is raised at the end, the others and the holders' own lines are logged,
// after every lock.
void SaveEach(const std::function<bool(const IHeldFileChanges&)>& wanted, bool callEnd, TLogger* logger)
{
    std::exception_ptr first;
    std::vector<std::u16string> lines;
    EachPicked(wanted, [&](IHeldFileChanges& holder) {
        try {
            holder.SaveHeldChanges(callEnd);
        } catch (const std::exception& e) {
            if (!first) {
                first = std::current_exception();
            } else {
                lines.push_back(u"ERROR: " + Utf8ToUtf16(e.what()));
            }
        }
    });
    LogHeldChangeLines(logger, lines);
    if (first) std::rethrow_exception(first);
}

} // namespace

TChangeOwnerScope::TChangeOwnerScope(TChangeOwner owner) : m_owner(owner), m_outer(t_scope)
{
    t_scope = this;
}

TChangeOwnerScope::~TChangeOwnerScope()
{
    t_scope = m_outer;
}

TChangeOwner CurrentChangeOwner() noexcept
{
    return t_scope ? t_scope->Owner() : 0;
}

void NoteHeldChange(const IHeldFileChanges& holder, std::uint64_t generation) noexcept
{
    TChangeOwnerScope* scope = t_scope;
    if (!scope || scope->m_owner == 0) return;
    for (auto& changed : scope->m_changed) {
        if (changed.holder != &holder) continue;
        changed.generation = generation;
        return;
    }
    try {
        scope->m_changed.push_back({&holder, generation});
    } catch (...) {
        // Without memory the call cannot be told of a later loss: it is
        // told by the failing command itself, as every call is.
    }
}

void NoteHeldChangesDropped(const IHeldFileChanges& holder, TChangeOwner owner, std::uint64_t generation,
                            const Exception& failure) noexcept
{
    // The innermost call hears the failure itself: it is raised to the
    // command or the call's end that saved, and a script that handles a
    // failed command has heard it. The calls around it have not.
    if (owner == 0 || !t_scope) return;
    for (TChangeOwnerScope* scope = t_scope->m_outer; scope; scope = scope->m_outer) {
        if (scope->m_owner != owner) continue;
        const auto found = std::find_if(scope->m_changed.begin(), scope->m_changed.end(),
                                        [&](const auto& changed) { return changed.holder == &holder; });
        if (found == scope->m_changed.end()) continue;
        const bool lost = found->generation == generation;
        scope->m_changed.erase(found);
        if (!lost || scope->m_lost) continue;
        try {
            scope->m_lost = failure.Clone();
        } catch (...) {
        }
    }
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
    SaveEach([&](const IHeldFileChanges& holder) { return holder.HoldsChangesFor(st.st_dev, st.st_ino); }, false,
             logger);
}

const std::u16string& HostFileAccess(const std::u16string& name, TLogger* logger)
{
    const std::string path = ToOsPath(name);
    if (AnyHeldFileChanges()) SaveHeldChangesOfFile(path, logger);
    return name;
}

bool AnyHeldFileChanges() noexcept
{
    return Registry().count.load() != 0;
}

void SaveHeldChangesOwnedBy(TChangeOwner owner, TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    SaveEach([&](const IHeldFileChanges& holder) { return holder.HoldsChangesOf(owner); }, true, logger);
}

void SaveAllHeldFileChanges(TLogger* logger)
{
    if (!AnyHeldFileChanges()) return;
    std::vector<std::u16string> lines;
    EachPicked([](const IHeldFileChanges&) { return true; },
               [&](IHeldFileChanges& holder) { holder.SaveAtStop(lines); });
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

namespace {
std::atomic<THostFileReplacedHandler> g_hostFileReplaced{nullptr};
} // namespace

void SetHostFileReplacedHandler(THostFileReplacedHandler handler) noexcept
{
    g_hostFileReplaced = handler;
}

void NoteHostFileReplaced(const std::string& osPath) noexcept
{
    if (const THostFileReplacedHandler handler = g_hostFileReplaced.load()) handler(osPath);
}

} // namespace kestrun
