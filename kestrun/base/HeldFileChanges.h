#pragma once
// Holders of changes to host files, and who owns those changes.
//
// A holder (the zip of a host file that a mount or the ps writer writes)
// keeps changes that reach the file later, in one save. While it holds
// some, the registry here holds it: no change goes with the last mount or
// writer of its file. Saves happen at stated points only, never in a
// destructor:
// - at the end of each outermost script call, for the holders that hold
//   changes of the call's contexts (SaveHeldChangesOwnedBy);
// - at "al unmount" and "ps writer close" of the holder's mount or writer;
// - before another route opens, measures, replaces, deletes or hands on the
//   file by its name (SaveHeldChangesOfFile, HostFileAccess), so that a
//   reader, a copy or another library finds the changes in the file; the
//   routes of the archive layer and the bindings that hand a host name on
//   call these, the base streams do not;
// - when what a holder holds reaches the size of its zip;
// - at the library's stop (SaveAllHeldFileChanges), where a failure can
//   only be logged.
//
// Owners: every change is owned by the script context whose call made it,
// by the context's id (TChangeOwner; 0 for a change made outside any
// call). The library marks each call on a thread with a TChangeOwnerScope,
// and a holder notes CurrentChangeOwner() at each change. A change stays
// its owner's until the owner is told: a save that fails drops the changes
// of the owners whose calls are under way on the saving thread, and raises
// to them; every other owner's changes stay held, and that owner hears at
// its own next save, which tries again. A context holds no changes between
// its calls, since each call's end saves them; a context deleted while
// another thread's call of it still holds some leaves them to that call's
// end.
//
// Threads and locks: every function here may be called from any thread.
// The registry's lock is a leaf: nothing is called, logged or destroyed
// while it is held (holders are called, and let go, through strong
// references taken under it, outside it). A holder's own lock comes before
// the registry's; no host code (the logging callback) runs while either is
// held: lines are gathered and logged after unlocking.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrun {

class TLogger;

// An owner of held changes: the id of the script context of a call; 0 for
// what is done outside every call.
using TChangeOwner = std::uint64_t;

class IHeldFileChanges {
public:
    virtual ~IHeldFileChanges() = default;
    // True when changes are held for the file of that device and inode.
    virtual bool HoldsChangesFor(dev_t device, ino_t inode) const = 0;
    // True when some held change is the owner's.
    virtual bool HoldsChangesOf(TChangeOwner owner) const = 0;
    // Writes the held changes into the file. A failure raises when the
    // caller owns some of them (dropping those), and is kept for their
    // owners otherwise (the holder logs it, after its lock).
    virtual void SaveHeldChanges() = 0;
    // Writes the held changes into the file at the library's stop; a
    // failure drops them and is named in `logLines`.
    virtual void SaveAtStop(std::vector<std::u16string>& logLines) noexcept = 0;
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

// The owner of the innermost call on this thread; 0 outside calls.
TChangeOwner CurrentChangeOwner() noexcept;
// The owners a failure on this thread is told to: those of the calls under
// way, or 0 outside every call.
std::vector<TChangeOwner> CallerOwners();
// The owners whose calls ran on this thread since its outermost call began
// (that call's own and those of calls made within it).
std::vector<TChangeOwner> OwnersOfThisCall();
// A new owner id, never 0 and never given twice.
TChangeOwner NewChangeOwner() noexcept;

// A holder registers when it first holds a change and unregisters once it
// holds none; the registry holds it meanwhile.
void RegisterHeldFileChanges(const std::shared_ptr<IHeldFileChanges>& holder);
void UnregisterHeldFileChanges(const IHeldFileChanges& holder) noexcept;

// Saves the changes held for the file that `osPath` leads to (nothing when
// none are, or when no file is there); raises what a save raises to its
// owner, and logs what it keeps for another to `logger`.
void SaveHeldChangesOfFile(const std::string& osPath, TLogger* logger = nullptr);

// A script's name of a host file as a route that reads, measures or hands
// the file to another library takes it: the changes held for the file are
// saved first, and the name is returned as it is.
const std::u16string& HostFileAccess(const std::u16string& name, TLogger* logger = nullptr);

// True while any holder holds changes: a cheap look before the work.
bool AnyHeldFileChanges() noexcept;

// Saves the changes of every holder that holds some of an owner in
// `owners`, acting for those owners. Each is tried; the first failure is
// raised once all were, the ones after it go to `logger` as "ERROR: ..."
// lines when one is given.
void SaveHeldChangesOwnedBy(const std::vector<TChangeOwner>& owners, TLogger* logger = nullptr);

// Saves every holder's changes and lets every holder go: the library
// stops, and each failure is logged.
void SaveAllHeldFileChanges(TLogger* logger = nullptr);

// Logs each line to `logger` (when given), outside every lock.
void LogHeldChangeLines(TLogger* logger, const std::vector<std::u16string>& lines) noexcept;

} // namespace kestrun
