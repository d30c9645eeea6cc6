#pragma once
// Holders of changes to host files, and who owns those changes.
//
// A holder (the zip of a host file that a mount or the ps writer writes,
// with every zip mounted inside it) keeps changes that reach the file
// later, in one save. While it holds some, the registry here holds it: no
// change goes with the last mount or writer of its file. Saves happen at
// stated points only, and no holder saves in its own destructor:
// - at the end of each script call, for the holders that hold changes of
//   the call's context (SaveHeldChangesOwnedBy), also of a call made from
//   the logging callback;
// - at "al unmount" and "ps writer close" of the holder's mount or writer;
// - before another context changes what the holder holds (see Owners);
// - before another route opens, measures, replaces, deletes or hands on the
//   file by its name (SaveHeldChangesOfFile, HostFileAccess), so that a
//   reader, a copy or another library finds the changes in the file; the
//   routes of the archive layer and the bindings that hand a host name on
//   call these, the base streams do not;
// - when what a holder holds reaches the size of its zip: also when a
//   pad goes (~TPadCom) and writes back the HID stream files still open
//   into a mounted zip, which logs a failure as FlushWriteBackLogged does;
// - at the library's stop (SaveAllHeldFileChanges), where a failure can
//   only be logged.
//
// Owners: a holder's changes belong to one script context at a time, the
// context whose call made them (TChangeOwner: the context's id; 0 for what
// is done outside every call; host threads of one context share it). A
// change by another context first saves what the holder holds, as any route
// by the file's name does. A save that fails raises to the owner's call and
// drops the owner's changes; it is refused aloud to anyone else who caused
// it (another context's write or route), who drops nothing, and the owner
// hears at its own next save. Every script call saves its own context's
// changes at its end (SaveHeldChangesOwnedBy), so a context holds nothing
// between its calls. A call nested in a call of its own context (made from
// the logging callback) saves them too: a save that fails there drops
// changes the outer call made as well, and each call under way that made
// some of the dropped changes is told (TChangeOwnerScope::Lost), so that no
// call returns as if a lost write were in the file.
//
// A holder is the holder of one host file and of everything inside it: a
// zip inside a zip is part of its host file's holder, which saves the
// whole tree in one save, inner before outer (archive/ZipStreamArchive.h).
//
// Threads and locks: every function here may be called from any thread.
// The registry's lock is a leaf: nothing is called, logged or destroyed
// while it is held (holders are called, and let go, through strong
// references taken under it, outside it). A holder's own lock comes before
// the registry's; no host code (the logging callback) runs while either is
// held: lines are gathered and logged after unlocking. The one exception is
// the progress lines of a long save ("saving zip ...: N of M MiB"), which
// reach the logging callback under the lock of the zip's tree and the
// command processor's lock; a call from the callback into any zip of that
// tree is refused meanwhile ("is being saved"), and the end of such a call
// leaves that save alone, which writes what it holds.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrun {

class TLogger;

// An owner of held changes: the id of the script context of a call; 0 for
// what is done outside every call.
using TChangeOwner = std::uint64_t;

class Exception;

class IHeldFileChanges {
public:
    virtual ~IHeldFileChanges() = default;
    // True when changes are held for the file of that device and inode
    // (for a zip inside another archive: the host file it lies in).
    virtual bool HoldsChangesFor(dev_t device, ino_t inode) const = 0;
    // True when the held changes are the owner's.
    virtual bool HoldsChangesOf(TChangeOwner owner) const = 0;
    // Writes the held changes into the file. A failure raises: to their
    // owner, dropping them; to anyone else as a refusal that drops nothing.
    // `callEnd`: the save of a call's end, which leaves alone a holder whose
    // save this thread has under way (a call made from the logging callback
    // of that save's progress): that save writes them.
    virtual void SaveHeldChanges(bool callEnd) = 0;
    // Writes the held changes into the file at the library's stop; a
    // failure drops them and is named in `logLines`.
    virtual void SaveAtStop(std::vector<std::u16string>& logLines) noexcept = 0;
};

// One script call of a context on this thread, while it lives: the
// thread's calls act for `owner`; nested scopes (a script call made from a
// callback within another call) act for the innermost, and the outer one's
// owner comes back when it ends. Each scope notes the holders it changed;
// when a save that fails in a nested call drops changes that an outer scope
// made, that scope keeps the failure (Lost), so that its call does not
// return as if its writes were in the file.
class TChangeOwnerScope {
public:
    explicit TChangeOwnerScope(TChangeOwner owner);
    ~TChangeOwnerScope();
    TChangeOwnerScope(const TChangeOwnerScope&) = delete;
    TChangeOwnerScope& operator=(const TChangeOwnerScope&) = delete;

    TChangeOwner Owner() const noexcept { return m_owner; }
    // The failed save that dropped changes of this call; null when none did.
    const Exception* Lost() const noexcept { return m_lost.get(); }

private:
    friend void NoteHeldChange(const IHeldFileChanges& holder, std::uint64_t generation) noexcept;
    friend void NoteHeldChangesDropped(const IHeldFileChanges& holder, TChangeOwner owner, std::uint64_t generation,
                                       const Exception& failure) noexcept;

    struct TChanged {
        const IHeldFileChanges* holder = nullptr;
        std::uint64_t generation = 0;
    };

    TChangeOwner m_owner = 0;
    TChangeOwnerScope* m_outer = nullptr;
    std::vector<TChanged> m_changed;
    std::unique_ptr<Exception> m_lost;
};

// The innermost call of this thread changed what the holder holds; its
// changes since the holder's last save or read (`generation`) are part of
// what the holder holds now.
void NoteHeldChange(const IHeldFileChanges& holder, std::uint64_t generation) noexcept;
// The owner's changes that the holder held since `generation` are dropped
// by a failed save (on the owner's thread), which raises to the innermost
// call: every call of the owner around it on this thread that made some of
// them keeps the failure.
void NoteHeldChangesDropped(const IHeldFileChanges& holder, TChangeOwner owner, std::uint64_t generation,
                            const Exception& failure) noexcept;

// The owner of the innermost call on this thread; 0 outside calls.
TChangeOwner CurrentChangeOwner() noexcept;
// A new owner id, never 0 and never given twice.
TChangeOwner NewChangeOwner() noexcept;

// A holder registers when it first holds a change and unregisters once it
// holds none; the registry holds it meanwhile.
void RegisterHeldFileChanges(const std::shared_ptr<IHeldFileChanges>& holder);
void UnregisterHeldFileChanges(const IHeldFileChanges& holder) noexcept;

// Saves the changes held for the file that `osPath` leads to (nothing when
// none are, or when no file is there); raises what a save raises (the
// first; the others are logged to `logger`).
void SaveHeldChangesOfFile(const std::string& osPath, TLogger* logger = nullptr);

// A script's name of a host file as a route that reads, measures or hands
// the file to another library takes it: the changes held for the file are
// saved first, and the name is returned as it is. A name that no host file
// can bear raises ToOsPath's EArgumentException, before anything is saved.
const std::u16string& HostFileAccess(const std::u16string& name, TLogger* logger = nullptr);

// True while any holder holds changes: a cheap look before the work.
bool AnyHeldFileChanges() noexcept;

// Saves the changes of every holder whose changes are the owner's; the
// caller acts for that owner (its call's end). Each is tried; the first
// failure is raised once all were, the ones after it go to `logger` as
// "ERROR: ..." lines when one is given.
void SaveHeldChangesOwnedBy(TChangeOwner owner, TLogger* logger = nullptr);

// Saves every holder's changes and lets every holder go: the library
// stops, and each failure is logged.
void SaveAllHeldFileChanges(TLogger* logger = nullptr);

// The library put a new file in place of the one that `osPath` names (a
// copy, a write or a move over it, a save), changed it in place (an
// append), or had another library write it: whoever holds the file open by
// that name reads it again before the next use (a mounted zip), as it would
// an item of a zip that another route replaced. The archive layer sets the
// handler; it runs under no lock of its own but a leaf and calls nothing.
using THostFileReplacedHandler = void (*)(const std::string& osPath) noexcept;
void SetHostFileReplacedHandler(THostFileReplacedHandler handler) noexcept;
void NoteHostFileReplaced(const std::string& osPath) noexcept;

// Tells NoteHostFileReplaced when the scope ends, however it ends: around
// a call into another library that writes the file itself, which may leave
// it changed even when it fails.
class THostFileWrite {
public:
    explicit THostFileWrite(std::string osPath) : m_osPath(std::move(osPath)) {}
    ~THostFileWrite() { NoteHostFileReplaced(m_osPath); }
    THostFileWrite(const THostFileWrite&) = delete;
    THostFileWrite& operator=(const THostFileWrite&) = delete;

private:
    std::string m_osPath;
};

// Logs each line to `logger` (when given), outside every lock.
void LogHeldChangeLines(TLogger* logger, const std::vector<std::u16string>& lines) noexcept;

} // namespace kestrun
