#pragma once
// Holders of changes to host files, and who owns those changes.
//
// A holder (the zip of a host file that a mount or the ps writer writes)
// keeps changes that reach the file later, in one save. While it holds
// some it is registered here; whatever opens, measures or hands on a host
// file by another route first has the changes held for that file saved
// (SaveHeldChangesOfFile), so that a reader, a copy or another library finds
// them in the file.
//
// Contract:
// - Threads: every function here may be called from any thread. The
//   registry keeps weak references and calls a holder through a strong one
//   taken under its lock, outside that lock: a holder guards its own state
//   and may go at any time in between (it unregisters in its destructor).
// - Ownership: holders are shared objects (std::shared_ptr); the registry
//   owns none. A holder registers when it first holds a change and
//   unregisters once it holds none (saved, or dropped after its owner was
//   told).
// - Owners: every change a holder keeps is owned by the script context
//   whose call made it: the library marks each call on a thread with a
//   TChangeOwnerScope, and a holder notes CurrentChangeOwner() at each
//   change. A save that fails raises only to a caller that owns some of the
//   changes (CallerOwnsAny); any other caller goes on, and the changes stay
//   held, with the failure, for their owner's next save, which tries again
//   and raises to the owner when it fails again.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrun {

class TLogger;

// An owner of held changes: the script context of a call, by address. Null
// owns nothing.
using TChangeOwner = const void*;

class IHeldFileChanges {
public:
    virtual ~IHeldFileChanges() = default;
    // True when changes are held for the file of that device and inode.
    virtual bool HoldsChangesFor(dev_t device, ino_t inode) const = 0;
    // True when some held change is the owner's.
    virtual bool HoldsChangesOf(TChangeOwner owner) const = 0;
    // Writes the held changes into the file. A failure raises when the
    // caller owns some of them, and is kept for their owner otherwise.
    virtual void SaveHeldChanges() = 0;
};

// While it lives, the thread's calls act for `owner` (nested scopes stack:
// a script call made from a callback within another call).
class TChangeOwnerScope {
public:
    explicit TChangeOwnerScope(TChangeOwner owner);
    ~TChangeOwnerScope();
    TChangeOwnerScope(const TChangeOwnerScope&) = delete;
    TChangeOwnerScope& operator=(const TChangeOwnerScope&) = delete;
};

// The owner of the innermost call on this thread; null outside calls.
TChangeOwner CurrentChangeOwner() noexcept;
// True when an owner in `owners` has a call under way on this thread.
bool CallerOwnsAny(const std::vector<TChangeOwner>& owners) noexcept;
// The owners whose calls ran on this thread since its outermost call began
// (that call's own and those of calls made within it).
std::vector<TChangeOwner> OwnersOfThisCall();

void RegisterHeldFileChanges(const std::shared_ptr<IHeldFileChanges>& holder);
void UnregisterHeldFileChanges(const IHeldFileChanges& holder) noexcept;

// Saves the changes held for the file that `osPath` leads to (nothing when
// none are, or when no file is there); raises what a save raises to its
// owner.
void SaveHeldChangesOfFile(const std::string& osPath);

// A script's name of a host file as a route that reads, measures or hands
// the file to another library takes it: the changes held for the file are
// saved first, and the name is returned as it is.
const std::u16string& HostFileAccess(const std::u16string& name);

// True while any holder holds changes: a cheap look before the work.
bool AnyHeldFileChanges() noexcept;

// Saves the changes of every holder that holds some of an owner in
// `owners`. Each is tried; the first failure is raised once all were, the
// ones after it go to `logger` as "ERROR: ..." lines when one is given.
void SaveHeldChangesOwnedBy(const std::vector<TChangeOwner>& owners, TLogger* logger = nullptr);

// Saves every holder's changes, as SaveHeldChangesOwnedBy does (the library
// stops: a failure raises or is logged by each holder as its owners are).
void SaveAllHeldFileChanges(TLogger* logger = nullptr);

} // namespace kestrun
