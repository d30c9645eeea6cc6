#pragma once
// TZipStreamArchive: a zip file in a TStream, on libzip: the holder of the
// zip of one stream or host file. It reads and writes the zip through its
// TZipContent (archive/ZipContent.h), which says how the zip is read, how a
// save writes the new zip and how names are looked up; it keeps the table
// of open zips and the policy of when changes are saved, and shares with
// the other zips of its host file one TZipTree (archive/ZipTree.h): the
// lock, the owner and the state of the changes (see "The tree" below).
//
// Every add saves at once, unless the archive holds its changes (a zip made
// by Open over a host file open for writing, or over an item of a zip open
// for writing). It then keeps each added entry in the held store and saves
// them all in one rewrite, at the points base/HeldFileChanges.h names (and
// at Save and Load), and as soon as the live held entries reach the zip's
// size or its allocated size on the disk, whichever is smaller (a sparse
// zip's apparent size is no reason to hold more; for a zip inside a zip, its
// size), or kHeldCeiling, so that what is written stays within a small
// multiple of the final zip and a kill loses at most that much. Its
// destructor saves nothing: while it holds changes the registry of
// base/HeldFileChanges.h keeps it. While a save logs its progress, a call
// that comes back into the zip (a script run from the logging callback) is
// refused: "is being saved".
//
// One holder per file name: Open gives every opener of one host file under
// one name (the mounts, the ps writer and reader, firmware packages) the
// same archive, so that each sees the
// others' changes at once and one save writes them all. A name is the folder
// the file is in (its device and inode) and the file's last part, links
// followed, so that every spelling of it is one name: a bind mount or a
// symbolic link of the folder, a symbolic link to the file, "./", "//",
// "..". The table of open zips keeps one archive per name, whatever file is
// there now: the archive reads the file the name leads to now before its
// next use (a read, a question, a write, a new opener) when the library
// replaced it (a copy or a write over it, an image saved over it), and,
// while no zip of its tree holds changes, when another program replaced,
// rewrote, cut short or deleted it (its device, inode, size, modification
// or change time differ). A name that leads to no file fails every use
// (EFOpenError, naming the file) until a file is there again. An archive
// whose tree holds changes keeps them, and their save says the file
// changed. Its methods lock it, for callers on several threads.
//
// Hard links: each name of a file is a zip of its own, with an archive of
// its own whose saves replace that name; the other names keep the old
// file. That rename changes the old file's change time, which the check
// before a save reads (archive/ZipContent.h): the save tells every other
// archive of the old file in the table that knew its change time before
// the save the one after it, which it then takes for no change. So the
// library's own save of one name never reads as a change of another,
// however many names and saves there are.
//
// Owner: the changes held (added entries, deletions, a start anew) belong
// to one script context at a time (base/HeldFileChanges.h). A change by
// another context first saves them; when that save fails the change is
// refused: "The zip file ... holds changes of another script context that
// could not be saved: <cause>", and nothing of it is held. A save checks
// that the file is still the one read, as it was read, and refuses, leaving
// it as it is, when it is not (see archive/ZipContent.h). A failed save
// raises to the owner, whose changes it drops (the zip is read again), and
// to anyone else who caused it as the refusal above, dropping nothing: the
// owner hears at its own next save, which tries again.
//
// A zip inside another zip (its stream is an item of a zip, TZipStream)
// is part of the holder of the host file its outermost zip lies in: the
// zips of one host file form a tree with one lock, one owner, one save and
// one drop (see "The tree" below). An inner zip holds its
// changes as a host file's zip does; a change anywhere in the tree is the
// tree's change, owned by the context of the call that made it, so that
// another context's change or route saves the owner's changes of the whole
// tree first, or is refused and drops nothing. The tree's save (SaveTree)
// writes every inner zip back into its item, deepest first, and then the
// host file: a write-back is no save of its own and leaves the owner as it
// is. A failed save that drops the owner's changes drops them at every
// depth: the host file's zip is read again, and every inner zip reads its
// item again before its next use.
//
// The tree: one TZipTree, made by the outermost zip (Root) and shared by
// every inner zip, keeps the tree's lock, its inner zips (those that hold
// changes pinned, so that they live while they do, also when their mounts
// went), its registration and its whole state (archive/ZipTree.h):
// - clean: nothing held. TakeOwnership, before a change (and again after
//   the write-backs a change makes first, whose saves may leave the tree
//   clean), moves it to held by the caller (Hold), after saving another
//   owner's changes.
// - held (owner, generation of the host file's zip's read): Settle, after
//   every change and read, moves it back to clean once no zip holds
//   anything (Release): a save wrote it, a drop let it go.
// - being saved (thread, the saves under way, a progress line out):
//   WriteTree (the tree's save, SaveTree's and the stop's) and WriteNewZip
//   (the outermost zip's new zip, nested in the tree's save; or an inner
//   zip's write-back into its item, WriteBack, nested in the tree's save
//   or alone for a zip whose held changes reach its size) begin and end it
//   (TZipTree::TSave); its end goes back to held when the save failed, to
//   clean when it wrote everything (Settle on the way: ReleaseAtSaveEnd).
//   A write-back changes no owner (TZipTree::WritingBack). A progress line
//   at the logging callback is marked in it.
// The marks that make a zip read its zip again are the tree's too: the
// library's replacement of the host file (set through the table of open
// zips, taken by RereadIfStale, cleared by every read of the file) and an
// inner zip's stale mark (MarkStaleIn, a drop; taken by Drop).
// The changes are dropped at one place (Drop): after a failed save of
// their owner (DropTree), at the stop when its save failed (DropTree), and
// by an inner zip whose item another route replaced (RereadIfStale).
//
// One holder per item: a second mount of an item of a zip shares the zip
// already mounted on it. A route that reads, measures or lists an item of a
// zip first writes back what the zips mounted on it hold, so that it sees
// their writes; a route that replaces or deletes such an item writes them
// back first and then replaces them, and the zips mounted on it read the
// item again before their next use.
//
// Lock order: the command processor's lock, then a tree's lock, then the
// leaves (the table of open zips, the registry of held changes, a tree's
// owner lock, the deflate memory pool, the record of temporary files left
// behind), under which nothing is called or logged (the table of open zips
// sets a tree's replacement mark under its lock: an atomic, no lock). A
// save tells the other
// names' archives of its old file through their entries in the table,
// under its lock alone, never taking their locks. While a thread saves a
// tree, a call of that thread into the tree made from the logging callback
// of the save's progress (the thread has the tree's lock already) is
// refused or answered from what the zip holds (TCall): "is being saved".
//
// A zip opened to start anew (StartAnew: "create") leaves the file as it is
// until its first save, which writes the new zip beside it and renames it
// into place; with nothing added that is an empty zip (its end record).

#include "archive/Archive.h"
#include "archive/ZipContent.h"
#include "archive/ZipTree.h"
#include "base/HeldFileChanges.h"
#include "base/HeldItemBound.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrun {

class TZipStream;

class TZipStreamArchive : public IHeldFileChanges, public std::enable_shared_from_this<TZipStreamArchive> {
public:
    // Held entries past this are saved whatever the zip's size.
    static constexpr std::int64_t kHeldCeiling = std::int64_t{1} << 30;

    // Nothing is read until Load. `name` is kept for messages only. Such an
    // archive saves at every add; Open makes the ones that hold changes.
    explicit TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name = {});
    // Saves nothing: an archive that holds changes is kept by the registry
    // of held changes until they are saved or dropped.
    ~TZipStreamArchive() override;
    TZipStreamArchive(const TZipStreamArchive&) = delete;
    TZipStreamArchive& operator=(const TZipStreamArchive&) = delete;

    // The archive of the zip in `stream` (from its position), loaded, that
    // holds its changes; `logger` takes the progress of long saves and the
    // failures nobody else is told of. Over a host file it is the one
    // archive of that name of the file in the process (see above), made by
    // an earlier Open when there is one (a stream open for writing then
    // takes the place of one open for reading only). `startAnew`: the zip
    // becomes empty, as StartAnew says.
    static std::shared_ptr<TZipStreamArchive> Open(TSmartPointer<TStream> stream, TLoggerPtr logger,
                                                   bool startAnew = false, std::u16string name = {});

    // `zip`, an earlier Open's over an item of an archive that is neither a
    // zip nor the file system, for another opener of that item (its
    // `stream`, which the zip does not take): shared as Open shares the zip
    // of a host file or of an item of a zip. `startAnew` as Open's.
    static std::shared_ptr<TZipStreamArchive> Share(const std::shared_ptr<TZipStreamArchive>& zip,
                                                    const TSmartPointer<TStream>& stream, bool startAnew);

    // (Re)reads the zip's directory from the start position, after saving
    // the changes held. A stream that has no zip raises EArchiveException
    // with libzip's text ("Not a zip archive").
    void Load();
    // The zip becomes empty without reading what the stream has: the
    // changes held so far are saved first (changes of another context that
    // could not be saved refuse it), and the next save writes a new zip of
    // what is added from now on.
    void StartAnew();

    // Added entries, deletions or a new start not yet in the stream.
    bool HasChanges() const;
    // Writes cannot go back into the zip's stream: an item the zip lies in,
    // at any depth on the way out, was opened for reading, or the host file
    // of the outermost zip is open for reading only.
    bool ReadOnly() const;

    // The name messages give the zip: its host file's, the name it was made
    // with, or for a zip inside an item of another zip, the outer zip's
    // name and the item's ("/work/o.zip/inner.zip").
    std::u16string ZipName() const;

    // The stream the zip is read from and written to (for a zip shared by
    // two mounts of one item, the first mount's, or the first writable
    // one's when that one was open for reading).
    TSmartPointer<TStream> ContainerStream() const;

    // The entries not marked deleted, in the zip's order.
    std::int32_t Count() const;
    TZipItem Item(std::int32_t index) const;
    TZipItemArray Items() const;

    // The index of the entry a name finds (TZipContent::FindName, the one
    // look-up); -1 for none.
    std::int32_t FindName(std::u16string_view name) const;
    // The item of this zip that a name names, for telling two names of one
    // item (TArchive::ItemIdentity, whose `archive` the caller fills in):
    // the name of the entry the name finds, or for none (`missing`) the
    // name's loose form, which the entry a write of it makes is found by.
    TItemIdentity ItemIdentity(std::u16string_view name) const;
    // Which reading of its stream the zip holds (its address and how often
    // it read its stream again for what another route or program left
    // there), after reading a stale zip again: it changes when the zip
    // reads its file or item again after another program's change, the
    // library's own replacement of its file or item, or a failed save that
    // dropped what it held; the zip's own saves leave it.
    std::string ReadStamp() const;

    // Appends the content of the entry the name finds to `target` at its
    // position. EArchiveException "File not found: <name>" when none does;
    // an entry that cannot be read raises with its name and the cause: an
    // encryption, a method libzip does not decode, or libzip's text. An entry
    // whose declared size passes `maxSize` is refused before anything is
    // read, and the reading stops with the same exception when the inflated
    // data passes the declared size. `stopRequested` (when given) is asked
    // after every 64 KiB: once it says true the extraction ends, returning
    // false.
    bool ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize = kMaxHeldItemSize,
                         const std::function<bool()>& stopRequested = {});

    // Marks deleted the entries a write of the name would replace
    // (TZipContent::Target): every entry of exactly the name of the entry
    // it finds (`loose` false: of exactly that name). The zip changes at the
    // next save.
    void DeleteName(std::u16string_view name, bool loose = true);

    // Adds an entry with the bytes, deflated at level 9 when that makes them
    // smaller and stored otherwise, in place of the entries DeleteName(name,
    // loose) would mark and under their name (for none, under the name's
    // plain form, ZipEntryName), and saves the zip with every marked
    // deletion, or holds it (see above). A name no entry can take is
    // refused first. The entry is made before anything is marked: when it
    // cannot be made (no room for the held store, a folder that takes no
    // file) the zip stays as it was and the exception names the cause.
    // `deflate` false: the entry is stored as it is, without a try.
    void ReplaceEntry(std::u16string_view name, bool loose, const std::vector<std::uint8_t>& bytes,
                      bool deflate = true);
    // ReplaceEntry of entries of exactly that name.
    void AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes);

    // Writes the marked deletions and held entries (if any) into the stream.
    // Raises "is being saved" while a save of this zip is under way (a call
    // from the logging callback of its progress).
    void Save();

    // For a zip on an item of an archive that is neither a zip nor the file
    // system: `check` runs before each save of the zip writes its new zip,
    // under the zip's lock, and raises (the save then fails as any failed
    // save does, leaving the item as it is) when the item is no longer the
    // one the zip read (see archive/ZipArchive.h, OpenZipOn).
    void SetItemCheck(std::function<void()> check);
    // A zip on an item of such an archive whose stream was opened to read
    // (its first opener only reads) takes `stream`, the item opened to be
    // written for a later opener that writes: reads and writes go on
    // through it, so that a save writes the item.
    void TakeStream(const TSmartPointer<TStream>& stream);

    // IHeldFileChanges
    bool HoldsChangesFor(dev_t device, ino_t inode) const override;
    // The owner is the context whose calls made the changes held.
    bool HoldsChangesOf(TChangeOwner owner) const override;
    void SaveHeldChanges(bool callEnd) override;
    void SaveAtStop(std::vector<std::u16string>& logLines) noexcept override;

    // Locks the zip's tree; the lines noted for the log meanwhile are
    // logged once the outermost zip lock of the thread is released.
    class TLock {
    public:
        explicit TLock(const TZipStreamArchive& zip);
        ~TLock();
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;

    private:
        friend class TZipStreamArchive;
        const TZipStreamArchive& m_zip;
        std::vector<std::pair<TLoggerPtr, std::u16string>> m_lines;
        // Inner zips let go under the lock, destroyed after it.
        std::vector<std::shared_ptr<TZipStreamArchive>> m_letGo;
    };

private:
    // The one prologue of the public methods: keeps the tree alive for the
    // call, takes its lock, and readies the zip for the kind of call. A
    // question (Count, Item, Items, FindName, HasChanges) asked during a
    // progress line of the tree's save on this thread (from the logging
    // callback) is answered from what the zip holds, as it is: nothing of
    // the tree may change under the save. A use (a read of an entry's
    // bytes, a change, a load, a save) is refused then: "is being saved".
    // Otherwise both read the zip again when its item was replaced
    // (RereadIfStale), and a question or read about entries first writes
    // back what the zips mounted on this one's items hold (`items`: those
    // of that item, all when empty). The zip's name and stream need the
    // lock only.
    class TCall {
    public:
        enum class TKind { kLock, kQuestion, kUse };
        TCall(const TZipStreamArchive& zip, TKind kind, std::optional<std::u16string_view> items = std::nullopt);
        TCall(const TCall&) = delete;
        TCall& operator=(const TCall&) = delete;

    private:
        // Kept first: let go after the lock.
        std::shared_ptr<TZipStreamArchive> m_keep;
        TLock m_lock;
    };

    // Notes a line for the log, logged once the thread holds no zip's lock.
    void NoteLine(std::u16string line) const;
    // Another Open of the file: the zip reads the file as it is now when
    // it changed and the zip holds nothing; a stream that reads and writes
    // takes the place of one open for reading only; the first to come loads
    // the zip.
    void Join(const TSmartPointer<TStream>& stream, bool startAnew);
    // The first load of an archive made by Open.
    void Prepare(bool startAnew);
    // Notes the file as read (its device, inode and change time) in the
    // table of open zips.
    void UpdateTableKey() const;
    // Before a save: the change time that the library's own saves of other
    // names of the file left in the table is taken for no change.
    void AcceptOtherNamesSaves();

    // ---- the tree ----

    // The outermost zip of the tree (this one for a host file's zip), which
    // the registry keeps while the tree holds changes.
    TZipStreamArchive& Root() const;
    // How many zips this one lies in (0 for the outermost).
    int Depth() const;
    // The live inner zips of the tree, deepest first.
    std::vector<std::shared_ptr<TZipStreamArchive>> InnerZips() const;
    // The item stream of an inner zip (the stream it is read from).
    TZipStream& ItemStream() const;
    // Some zip of the tree holds changes.
    bool TreeHasChanges() const;
    // Before a use: an inner zip marked stale (TZipTree::Stale) reads its
    // item again (Drop), after the zips it lies in; a host file's zip whose
    // file the library replaced (a copy or a write over it: the mark
    // TZipTree::Replaced, which the table of open zips sets), or that holds
    // nothing and whose file another program changed, reads the file as it
    // is now.
    void RereadIfStale();
    // Another program changed, replaced or deleted the host file since the
    // zip read it (TZipContent::FileAsRead), and no zip of the tree holds
    // changes. Asks only: the change time that the library's own saves of
    // the file's other names left is taken for no change before
    // (AcceptOtherNamesSaves).
    bool ChangedByAnother() const;
    // Reads the file now under the zip's name, unless a zip of the tree
    // holds changes (their save then says the file changed); the zips
    // inside read their items again before their next use. A name that
    // leads to no file lets the old zip go and raises EFOpenError ("Cannot
    // open file "NAME". No such file or directory"); a file that is no zip
    // raises why. Either is tried again at the next use, which then fails
    // the same way until a zip is there.
    void RereadReplacedFile();
    // A read of the file now under the zip's name failed: the zip reads it
    // again at its next use (the file marked replaced), when the table of
    // open zips knows the zip by that name.
    void TryAgainAtNextUse();
    // ItemIdentity under the caller's lock.
    TItemIdentity IdentityOf(std::u16string_view name) const;
    // The name `other` names the item of `identity` (made of `name`, once
    // for many questions): the same name, or an equal identity.
    bool NamesItem(std::u16string_view other, std::u16string_view name, const TItemIdentity& identity) const;
    // Every change of the item `name` (a deletion, a replacement) with the
    // steps around it: the write is refused where the zip's item was opened
    // to read; the caller takes the tree, after saving another owner's
    // changes; the zips mounted on the item write back what they hold
    // first (and the caller takes the tree again: their saves may have left
    // it clean); then `change`, which looks up what it changes itself (the
    // saves on the way may have changed the zip); then the zips mounted on
    // the item read it again before their next use, the tree settles and
    // the change is noted for the call.
    void ChangeItem(std::u16string_view name, const std::function<void()>& change);
    // Writes back what the inner zips that lie in `zip`'s item `name` (every
    // item when empty) hold, deepest first: a route then finds their writes
    // in `zip`. A zip whose save is under way is left alone: its new zip is
    // on its way.
    void WriteBackInto(const TZipStreamArchive& zip, std::u16string_view name) const;
    // The zip of this one's chain (this one or a zip it lies in) that is
    // mounted on an item of `zip`; null when this one does not lie in
    // `zip`, or when a zip on the way is being saved (its new zip is on its
    // way).
    const TZipStreamArchive* MountedOn(const TZipStreamArchive& zip) const;
    // The inner zips that lie in `zip`'s item `name` (every item when
    // empty) are marked stale: another route replaced or deleted it.
    void MarkStaleIn(const TZipStreamArchive& zip, std::u16string_view name) const;
    // Writes this inner zip's changes into its item, as the tree's owner's
    // change of the outer zip.
    void WriteBack();
    // The one save of the tree this zip lies in (called on any zip of it,
    // it saves the whole tree): every inner zip's changes go into its item,
    // deepest first, then the host file's zip is written. A failure raises
    // to the owner, dropping the changes of the whole tree, and to anyone
    // else as a refusal that drops nothing (see above).
    void SaveTree();
    // The writing of SaveTree and of the stop's save, as the tree's save
    // under way on this thread; raises what fails.
    void WriteTree();
    // When a zip that drops its changes reads its zip again.
    enum class TReread {
        // At once, for an inner zip from its item read again; what fails
        // raises, and the zip stays stale.
        kNow,
        // Before its next use (it is marked stale).
        kAtNextUse,
        // Never: the library stops.
        kNever,
    };
    // The one drop: the zip's changes go (held entries, deletion marks, a
    // start anew), and it reads its zip again as `reread` says. A stale
    // inner zip drops what it held (written back before its item was
    // replaced) with kNow.
    void Drop(TReread reread);
    // Every change of the tree goes. After a failed save (`atStop` false)
    // the outermost zip reads its zip again at once (a failure there is
    // not reported: the failed save is) and every inner zip reads its item
    // again before its next use; at the stop nothing is read again.
    void DropTree(bool atStop);
    // What a failed save tells the owner, with its cause.
    std::u16string NotSavedText(const std::u16string& cause) const;

    // Load without saving first: the held changes of this zip go.
    void ReadZip();
    // Before a change by the caller: the changes of another owner are saved
    // first (a failure refuses the change), and the tree holds the caller's
    // from now on. Nothing changes hands within a write-back. A change that
    // first writes back inner zips (whose saves may leave the tree clean)
    // takes it again after them.
    void TakeOwnership();
    // The call under way on this thread made a change that the tree now
    // holds.
    void NoteChange() const;
    // After a change or a read: the tree's state follows what its zips
    // hold (a tree that holds nothing is clean), the registry keeps the tree
    // while it holds changes, and the inner zips that hold changes are
    // pinned.
    void Settle();
    // Writes the new zip (the entries not marked deleted and the held ones)
    // and loads it, as a save of that kind (kZip for the outermost zip,
    // kWriteBack for an inner one); raises, leaving the stream as it was,
    // when that fails.
    void WriteNewZip(TZipTree::TSaveKind kind);
    // Adds are held: the archive was made by Open and its stream is a host
    // file open for writing, or a writable item of a zip that holds.
    bool Holding() const;
    // This thread is in the logging callback of a progress line of a save
    // of the tree.
    bool InProgressLine() const;
    // Raises when a call made from the logging callback of a save of the
    // tree under way on this thread would read or change the tree.
    void RefuseWhileSaving() const;

    // The zip: its entries, the changes held and their writing.
    TZipContent m_content;
    // The zip in whose item this one lies (a zip inside a zip); null for any
    // other stream.
    std::shared_ptr<TZipStreamArchive> m_outer;
    // The tree's lock, inner zips, registration and state (this zip's
    // marks included), shared by every zip of the tree.
    std::shared_ptr<TZipTree> m_tree;
    // The rereads that ReadStamp counts.
    std::uint64_t m_rereads = 0;
    bool m_holdChanges = false;
    TLoggerPtr m_logger;
    // SetItemCheck's; empty for every other zip.
    std::function<void()> m_itemCheck;
    // The archive has an entry in the table of open zips.
    bool m_listed = false;
};

} // namespace kestrun
