#pragma once
// TZipTree: what the zips of one host file share (archive/ZipStreamArchive.h):
// the tree's lock, its inner zips, its registration and its whole state. The
// outermost zip makes it; every inner zip points to it.
//
// The state, one at a time:
// - clean: no zip of the tree holds a change;
// - held: the tree holds changes, which belong to one owner (the context of
//   the calls that made them) since a read of the outermost zip (its
//   generation, which a failed save tells the owner's calls);
// - being saved: saves of the tree or of its zips are under way on one
//   thread, one inside the other (a stack): the tree's save (every inner
//   zip written back, then the host file), the outermost zip's new zip
//   written into its file, an inner zip's new zip written back into its
//   item (a write-back, which may save the zip it lies in, in turn). It
//   names the outermost zip being saved, remembers the owner of what it
//   writes and whether anything is left to hold once it ends, and whether
//   a line of its progress is at the logging callback.
// Beside it, two marks that make a zip read its zip again before its next
// use:
// - the outermost zip's file replaced: the library put another file in the
//   place of its name (a copy or a write over it, an image saved over it);
// - an inner zip stale: another route replaced or deleted its item, or the
//   tree's changes were dropped.
//
// The changes, each a method that refuses (std::logic_error, the state as
// it was) a start it does not expect:
//   clean --Hold--> held --BeginSave--> being saved --EndSave--> held or clean
//   held --Release--> clean (nothing is held any more: a save wrote it, a
//   drop let it go).
//   being saved --BeginSave/EndSave--> being saved: by the saving thread
//   only, nested, each EndSave ending the save its BeginSave began last.
//   being saved, something left --ReleaseAtSaveEnd--> being saved, nothing
//   left (the save's end goes to clean).
//   being saved --BeginProgressLine--> in a progress line --EndProgressLine-->
//   being saved: on the saving thread only, one line at a time.
//   NoteRead: the outermost zip read its zip: the file is no longer marked
//   replaced, and what is held takes the read's generation. From any state,
//   but by the saving thread only while the tree is being saved.
//   MarkReplaced: from either mark (a second replacement before a read is
//   the same), from any thread. TakeReplaced: replaced -> not replaced,
//   the outermost zip going to read its file again.
//   MarkStale: an inner zip of the tree, stale or not, becomes stale; a zip
//   that is no inner zip of the tree is refused. TakeStale: a stale inner
//   zip is no longer stale, going to read its item again.
// The inner zips, the pinning, the registration and the host file's
// identity are records that any state keeps (SetRegistered tells whether
// the registration changed).
//
// Locks: the tree's lock (Mutex, recursive) guards everything here; the
// owner lock, a leaf taken inside each method, also guards what the
// registry reads from any thread without the tree's lock (HeldFor,
// HeldForFile, SavedByThisThread). The replacement mark is set from any
// thread under no lock of the tree (the table of open zips marks it under
// its own leaf lock): it is an atomic.

#include "base/HeldFileChanges.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrun {

class TZipStreamArchive;

class TZipTree {
public:
    enum class TState { kClean, kHeld, kSaving };
    // What a save writes: the outermost zip's new zip into its file, an
    // inner zip's new zip back into its item, or the whole tree.
    enum class TSaveKind { kZip, kWriteBack, kTree };

    TZipTree() = default;
    TZipTree(const TZipTree&) = delete;
    TZipTree& operator=(const TZipTree&) = delete;

    // The tree's lock.
    std::recursive_mutex& Mutex() const { return m_mutex; }

    // ---- the inner zips ----

    // An inner zip of the tree, `depth` zips deep (1: in an item of the
    // outermost zip).
    void AddInner(const std::shared_ptr<TZipStreamArchive>& zip, int depth);
    // The tree has (or had) inner zips.
    bool HasInner() const { return !m_inner.empty(); }
    // The live inner zips, deepest first.
    std::vector<std::shared_ptr<TZipStreamArchive>> InnerZips();
    // Whether `test` is true of a live inner zip.
    bool AnyInner(const std::function<bool(const TZipStreamArchive&)>& test) const;
    // The inner zips pinned from now on: they live while they hold
    // changes, also when their mounts went. Returns those pinned before,
    // for the caller to let go once it holds no lock.
    std::vector<std::shared_ptr<TZipStreamArchive>> Pin(std::vector<std::shared_ptr<TZipStreamArchive>> zips);

    // The inner zip reads its item again before its next use: another
    // route replaced or deleted the item, or the tree's changes were
    // dropped. A stale zip stays stale; a zip that AddInner did not add
    // (or that went) is refused.
    void MarkStale(const TZipStreamArchive& zip);
    // The inner zip is marked stale (false for any zip AddInner did not
    // add).
    bool Stale(const TZipStreamArchive& zip) const;
    // stale -> not stale: the inner zip reads its item again now (when
    // that fails, it is marked stale again). Refuses a zip not marked.
    void TakeStale(const TZipStreamArchive& zip);

    // ---- the registration and the host file ----

    // Sets whether the registry keeps the tree; true when that changed.
    bool SetRegistered(bool registered);
    bool Registered() const;
    // The outermost zip was read: from a host file (its device and inode)
    // or not.
    void NoteFile(bool hostFile, dev_t device, ino_t inode);
    // The registry keeps the tree for the owner's changes.
    bool HeldFor(TChangeOwner owner) const;
    // The registry keeps the tree for changes to that file.
    bool HeldForFile(dev_t device, ino_t inode) const;

    // The library put another file in the place of the outermost zip's
    // name: the zip reads it before its next use. Any thread, any state.
    void MarkReplaced() noexcept { m_replaced.store(true); }
    bool Replaced() const { return m_replaced.load(); }
    // replaced -> not replaced: the outermost zip goes to read the file
    // now there (when that fails, it marks the file replaced again).
    // Refuses a file not marked.
    void TakeReplaced();

    // ---- the state ----

    TState State() const;
    // The tree holds changes: held, or being saved with something left to
    // hold once the save ends.
    bool Holds() const;
    // The tree holds changes, and they are the owner's (the one comparison
    // of owners, which HeldFor makes too).
    bool OwnedBy(TChangeOwner owner) const;
    // The owner and the generation of what is held (held or being saved).
    TChangeOwner Owner() const;
    std::uint64_t Generation() const;

    // clean -> held: the owner's change is about to be held, over the
    // outermost zip's read `generation`.
    void Hold(TChangeOwner owner, std::uint64_t generation);
    // held -> clean.
    void Release();
    // being saved (by this thread) with something left -> nothing left: the
    // save wrote everything so far, and its end goes to clean rather than
    // back to held. Refuses every other start, nothing left included.
    void ReleaseAtSaveEnd();
    // The outermost zip read its zip (a first load, a read after its save
    // or a drop, the file now under its name) at `generation`: the file is
    // no longer marked replaced, and what is held takes the generation (a
    // clean tree takes it at Hold). It reads nothing. While the tree is
    // being saved, only the saving thread reads.
    void NoteRead(std::uint64_t generation);

    // held -> being saved, by this thread, of `zip` (the tree's outermost
    // zip for kTree); being saved by this thread: nests. A second kTree
    // inside the first is refused.
    void BeginSave(const TZipStreamArchive& zip, TSaveKind kind);
    // Ends the save that the last BeginSave still under way began (the
    // same zip and kind, on its thread); refuses any other. The outermost
    // end goes back to held, or to clean when nothing is left.
    void EndSave(const TZipStreamArchive& zip, TSaveKind kind);
    // BeginSave and EndSave for the object's life. The destructor cannot
    // raise: a refused EndSave there would end the process, as a failed
    // assertion does (the saves are nested objects, so it ends the save
    // its constructor began).
    class TSave {
    public:
        TSave(TZipTree& tree, const TZipStreamArchive& zip, TSaveKind kind) : m_tree(tree), m_zip(zip), m_kind(kind)
        {
            m_tree.BeginSave(m_zip, m_kind);
        }
        ~TSave() { m_tree.EndSave(m_zip, m_kind); }
        TSave(const TSave&) = delete;
        TSave& operator=(const TSave&) = delete;

    private:
        TZipTree& m_tree;
        const TZipStreamArchive& m_zip;
        TSaveKind m_kind;
    };
    // Being saved by this thread: a line of the save's progress goes to the
    // logging callback, and has come back.
    void BeginProgressLine();
    void EndProgressLine();

    // A save is under way on this thread (read without the tree's lock).
    bool SavedByThisThread() const;
    // This thread is at the logging callback with a progress line of the
    // tree's save.
    bool InProgressLine() const;
    // The outermost zip being saved (named by a refusal); null when none is.
    const TZipStreamArchive* SavingZip() const;
    // The tree's save is under way.
    bool SavingTree() const;
    // The zip's new zip is being written (into its file or its item).
    bool Writing(const TZipStreamArchive& zip) const;
    // An inner zip's write-back into its item is under way: it changes no
    // owner and notes no change for a call (it moves one the tree holds).
    bool WritingBack() const;

private:
    // Refuses a change of state from another than `expected`.
    void Expect(bool expected, const char* change) const;
    // OwnedBy under the owner lock: the one place that compares owners.
    bool IsOwner(TChangeOwner owner) const;
    // Being saved by this thread; the caller holds the owner lock.
    bool SavingHere() const;
    // Whether a save of that kind is under way (of that zip, when given);
    // the caller holds the owner lock.
    bool Saving(TSaveKind kind, const TZipStreamArchive* zip = nullptr) const;

    struct TInner {
        std::weak_ptr<TZipStreamArchive> zip;
        const TZipStreamArchive* address = nullptr;
        int depth = 0;
        bool stale = false;
    };
    // The live inner zip at that address; null for none.
    TInner* InnerOf(const TZipStreamArchive& zip);
    const TInner* InnerOf(const TZipStreamArchive& zip) const;

    struct TSaveUnderWay {
        const TZipStreamArchive* zip = nullptr;
        TSaveKind kind = TSaveKind::kZip;
    };

    mutable std::recursive_mutex m_mutex;
    // The leaf: guards the state, the owner and the registration, which
    // the registry reads from any thread.
    mutable std::mutex m_ownerMutex;

    std::vector<TInner> m_inner;
    std::vector<std::shared_ptr<TZipStreamArchive>> m_pinned;
    bool m_registered = false;
    bool m_hostFile = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::atomic<bool> m_replaced{false};

    TState m_state = TState::kClean;
    // Held and being saved.
    TChangeOwner m_owner = 0;
    std::uint64_t m_generation = 0;
    // Being saved: the saves under way, the first outermost.
    std::thread::id m_savingThread{};
    std::vector<TSaveUnderWay> m_saves;
    bool m_leftHeld = false;
    bool m_progressLine = false;
};

} // namespace kestrun
