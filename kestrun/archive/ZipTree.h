#pragma once
// TZipTree: what the zips of one host file share (archive/ZipStreamArchive.h):
// the tree's lock, its inner zips, its registration and its one state. The
// outermost zip makes it; every inner zip points to it.
//
// The state, one at a time:
// - clean: no zip of the tree holds a change;
// - held: the tree holds changes, which belong to one owner (the context of
//   the calls that made them) since a read of the outermost zip (its
//   generation, which a failed save tells the owner's calls);
// - being saved: a save of the tree or of one of its zips is under way on
//   one thread, naming the outermost zip being saved; it remembers the
//   owner of what it writes and whether anything is left to hold once it
//   ends, which zips are writing their new zip (a write-back into an outer
//   zip may save that one in turn), whether it is the tree's save (every
//   inner zip written back, then the host file), and whether a line of its
//   progress is at the logging callback.
//
// The changes of state, each a method; Hold, Release, BeginSave and
// BeginProgressLine refuse (std::logic_error) a start they do not expect.
// EndSave, called from TSave's destructor, trusts the BeginSave it ends,
// and NoteRead and EndProgressLine change no state:
//   clean --Hold--> held --BeginSave--> being saved --EndSave--> held or clean
//   held --Release--> clean (nothing is held any more: a save wrote it, a
//   drop let it go).
// Within being saved: BeginSave on the saving thread nests (a zip's new zip
// inside the tree's save), Release notes that nothing is left, and
// BeginProgressLine/EndProgressLine mark a line at the logging callback.
//
// Locks: the tree's lock (Mutex, recursive) guards everything here; the
// owner lock, a leaf taken inside each method, also guards what the
// registry reads from any thread without the tree's lock (HeldFor,
// HeldForFile, SavedByThisThread).

#include "base/HeldFileChanges.h"

#include <sys/types.h>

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
    // What a save writes: one zip's new zip, or the whole tree.
    enum class TSaveKind { kZip, kTree };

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

    // ---- write-backs ----

    // A write-back of an inner zip into its item is under way: it changes
    // no owner and notes no change for a call (it moves one the tree holds).
    class TWritingBack {
    public:
        explicit TWritingBack(TZipTree& tree) : m_tree(tree) { ++m_tree.m_writingBack; }
        ~TWritingBack() { --m_tree.m_writingBack; }
        TWritingBack(const TWritingBack&) = delete;
        TWritingBack& operator=(const TWritingBack&) = delete;

    private:
        TZipTree& m_tree;
    };
    bool WritingBack() const { return m_writingBack > 0; }

    // ---- the state ----

    TState State() const;
    // The tree holds changes, and they are the owner's (the one comparison
    // of owners, which HeldFor makes too).
    bool OwnedBy(TChangeOwner owner) const;
    // The owner and the generation of what is held (held or being saved).
    TChangeOwner Owner() const;
    std::uint64_t Generation() const;

    // clean -> held: the owner's change is about to be held, over the
    // outermost zip's read `generation`.
    void Hold(TChangeOwner owner, std::uint64_t generation);
    // held -> clean. While being saved it changes no state: it notes that
    // nothing is left to hold, and the save's end goes to clean.
    void Release();
    // Notes that the outermost zip read its zip again (after its save, or
    // a drop), at `generation`: the generation of what is held from now on
    // (a clean tree takes it at Hold). It reads nothing and changes no
    // state.
    void NoteRead(std::uint64_t generation);

    // held -> being saved, by this thread, of `zip` (the tree's outermost
    // zip for kTree); being saved by this thread: nests.
    void BeginSave(const TZipStreamArchive& zip, TSaveKind kind);
    // Ends what BeginSave began: the outermost end goes back to held, or to
    // clean when nothing is left.
    void EndSave(const TZipStreamArchive& zip, TSaveKind kind);
    // BeginSave and EndSave for the object's life.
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
    // The zip's new zip is being written.
    bool Writing(const TZipStreamArchive& zip) const;

private:
    // Refuses a change of state from another than `expected`.
    void Expect(bool expected, const char* change) const;
    // OwnedBy under the owner lock: the one place that compares owners.
    bool IsOwner(TChangeOwner owner) const;

    struct TInner {
        std::weak_ptr<TZipStreamArchive> zip;
        int depth = 0;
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
    int m_writingBack = 0;

    TState m_state = TState::kClean;
    // Held and being saved.
    TChangeOwner m_owner = 0;
    std::uint64_t m_generation = 0;
    // Being saved.
    std::thread::id m_savingThread{};
    const TZipStreamArchive* m_savingZip = nullptr;
    bool m_leftHeld = false;
    bool m_savingTree = false;
    bool m_progressLine = false;
    std::vector<const TZipStreamArchive*> m_writing;
};

} // namespace kestrun
