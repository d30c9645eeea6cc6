#pragma once
// TZipStreamArchive: a zip file held in a TStream, on libzip. The zip starts
// at the stream's position at creation and fills the stream from there to its
// end; an empty stream is an empty zip.
//
// libzip reads the zip through a source function over the stream. A save
// (archive/ZipDirectory.h) writes the new zip whole: the entries left alone
// are copied from the old zip as they stand, the added entries go at the
// end.
//
// Over a host file (a TFileStream of a regular file) the new zip goes to a
// temporary file beside it (".NAME.tmp-XXXXXX"), which is flushed to the
// disk and renamed onto the file; the stream then goes on with the new file.
// A failure or a kill at any moment leaves the old zip or the new one, never
// a mix; only a kill can leave the temporary file. Before it writes, a save
// checks that the file is still the zip it read (device, inode, size and
// modification time) and refuses, leaving it as it is, when it is not. Over
// any other stream the new zip is made in memory and then copied over the
// stream from the start position, setting its size; a failure puts the old
// bytes back.
//
// Every add saves at once, unless the archive holds its changes (a zip made
// by Open over a host file open for writing). It then deflates each added
// entry once into its THeldZipStore (archive/HeldZipStore.h) and saves them
// all in one rewrite, at the points base/HeldFileChanges.h names (and at
// Save and Load), and as soon as the live held entries reach the size the
// zip takes on the disk (its allocated size: a sparse zip's apparent size
// is no reason to hold more), or kHeldCeiling, so that what is written
// stays within a small multiple of the final zip and a kill loses at most
// that much. Its destructor saves nothing: while it holds changes the
// registry of base/HeldFileChanges.h holds it. Reads and listings see the
// held entries at once. A save that takes more than a second logs its
// progress; a call that comes back into the zip meanwhile (a script run
// from the logging callback) is refused: "is being saved".
//
// One holder per file name: Open gives every mount and the ps writer of
// one host file under one name (its real path, with its device and inode)
// the same archive, so that each sees the others' changes at once and one
// save writes them all. Another name of the file (a hard link) gets an
// archive of its own, whose saves replace that name. Its methods lock it,
// for callers on several threads.
//
// Owners: each change (an added entry, a deletion, a start anew) is noted
// with its owner (base/HeldFileChanges.h). A save checks that the file is
// still the one read, as it was read (device, inode, size, modification
// and change time), and refuses, leaving it as it is, when it is not. A
// failed save drops the changes of the owners whose calls are under way on
// the saving thread and raises to them: their added entries go, and what
// they deleted comes back unless a newer entry of another owner replaced
// it. Every other owner's changes stay held for that owner's next save,
// which tries again; the failure is logged. Once no change is left the zip
// is read again.
//
// Lock order: the command processor's lock, then a zip's lock, then the
// leaves (the table of open zips, the registry of held changes, a zip's
// owner lock, the deflate memory pool), under which nothing is called or
// logged.
//
// A zip opened to start anew (StartAnew: "create") leaves the file as it is
// until its first save, which writes the new zip beside it and renames it
// into place; with nothing added that is an empty zip (its end record).
//
// Names are stored (UTF-8) in the form the zip format requires (see
// ZipEntryName). Look-ups try the exact name first, then ignore letter case
// with "\" and "/" alike and without a leading "/" or drive, so that entries
// written by other tools under either separator are found. A name ending in
// "/" or "\" is a directory entry.

#include "archive/Archive.h"
#include "archive/HeldZipStore.h"
#include "archive/ZipDirectory.h"
#include "base/HeldFileChanges.h"
#include "base/HeldItemBound.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct zip;

namespace kestrun {

struct TZipItem {
    std::u16string Name;
    std::int64_t CompressedSize = 0;
    std::int64_t UncompressedSize = 0;
    TFileType FileType = TFileType::ftFile;
    // The entry's method: 0 stored, 8 deflated (others as the zip says).
    std::int32_t Method = 0;
};
using TZipItemArray = std::vector<TZipItem>;

// A name that ends in "/" or "\".
bool IsZipDirectoryName(std::u16string_view name);
// Equal ignoring letter case, "\" and "/" counting as one character, and
// a drive ("C:") or "/" in front ignored.
bool ZipNamesMatch(std::u16string_view a, std::u16string_view b);
// The name an entry is stored under: "/" separates its parts (a "\" is a
// separator too), and a drive or "/" in front goes. EArchiveException when a
// part is ".." or nothing but the root is left.
std::u16string ZipEntryName(std::u16string_view name);

// True for a host file (a TFileStream) opened for reading only.
bool ReadOnlyHostFile(const TStream& stream);

// An entry of the zip as read (its libzip index) or a held one (its place
// in the held store).
struct TZipEntryRef {
    bool held = false;
    std::size_t index = 0;
};

// What one DeleteName marked, for Undelete.
struct TZipDeletion {
    std::uint64_t generation = 0;
    std::vector<TZipEntryRef> entries;
    bool Empty() const { return entries.empty(); }
};

// A zip file changed under its holder since it was read: the save is
// refused, and the text says that the changes not saved are dropped.
class EZipFileChanged : public EArchiveException {
public:
    using EArchiveException::EArchiveException;
};

class TZipStreamArchive : public IHeldFileChanges, public std::enable_shared_from_this<TZipStreamArchive> {
public:
    // Held entries past this are saved whatever the zip's size.
    static constexpr std::int64_t kHeldCeiling = std::int64_t{1} << 30;

    // Nothing is read until Load. `name` is kept for messages only. Such an
    // archive saves at every add; Open makes the ones that hold changes.
    explicit TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name = {});
    // Saves nothing: an archive that holds changes is held by the registry
    // of held changes until they are saved or dropped.
    ~TZipStreamArchive() override;
    TZipStreamArchive(const TZipStreamArchive&) = delete;
    TZipStreamArchive& operator=(const TZipStreamArchive&) = delete;

    // The archive of the zip in `stream` (from its position), loaded, that
    // holds its changes; `logger` takes the progress of long saves and the
    // failures nobody else is told of. Over a host file it is the one
    // archive of that file in the process, made by an earlier Open when
    // there is one (a stream open for writing then takes the place of one
    // open for reading only). `startAnew`: the zip becomes empty, as
    // StartAnew says.
    static std::shared_ptr<TZipStreamArchive> Open(TSmartPointer<TStream> stream, TLoggerPtr logger,
                                                   bool startAnew = false, std::u16string name = {});

    // (Re)reads the zip's directory from the start position, after saving
    // the changes held. A stream that holds no zip raises EArchiveException
    // with libzip's text ("Not a zip archive").
    void Load();
    // The zip becomes empty without reading what the stream holds: the
    // changes held so far are saved first (changes of another context that
    // could not be saved refuse it), and the next save writes a new zip of
    // what is added from now on.
    void StartAnew();

    // Added entries, deletions or a new start not yet in the stream.
    bool HasChanges() const;
    // The stream is a host file opened for reading only.
    bool ReadOnlyFile() const;

    // The entries not marked deleted, in the zip's order.
    std::int32_t Count() const;
    TZipItem Item(std::int32_t index) const;
    TZipItemArray Items() const;

    // The index of the entry a name finds (exact, then loose); -1 for none.
    std::int32_t FindName(std::u16string_view name) const;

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

    // Marks the entries that a name replaces deleted: every entry of exactly
    // that name, or, when there is none and `loose` is set, the first that
    // matches loosely (FindName's pick). The zip changes at the next save.
    TZipDeletion DeleteName(std::u16string_view name, bool loose = true);
    // Takes back a deletion that no save or load has made final since.
    void Undelete(const TZipDeletion& deletion);

    // Adds an entry of that name (as given) with the bytes, deflated at
    // level 9 when that makes them smaller and stored otherwise, in place
    // of the entries DeleteName(name, loose) would mark, and saves the zip
    // with every marked deletion, or holds it (see above). The entry is
    // made before anything is marked: when it cannot be made (no room for
    // the held store, a folder that takes no file) the zip stays as it
    // was and the exception names the cause.
    void ReplaceEntry(std::u16string_view name, bool loose, const std::vector<std::uint8_t>& bytes);
    // ReplaceEntry of the name alone: the entries of the name must have
    // been deleted first (DeleteName) for the add to replace them.
    void AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes);

    // Writes the marked deletions and held entries (if any) into the stream.
    // Raises "is being saved" while a save of this zip is under way (a call
    // from the logging callback of its progress).
    void Save();
    // True while a save is under way.
    bool Saving() const;

    // IHeldFileChanges
    bool HoldsChangesFor(dev_t device, ino_t inode) const override;
    bool HoldsChangesOf(TChangeOwner owner) const override;
    void SaveHeldChanges() override { Save(); }
    void SaveAtStop(std::vector<std::u16string>& logLines) noexcept override;

    struct TSourceContext;

private:
    // The file a zip over a host file was read from, to find a change made
    // by another program before a save.
    struct TFileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t size = 0;
        // What the file takes on the disk: its allocated size, at most its
        // size.
        std::int64_t stored = 0;
        std::int64_t modified = 0; // nanoseconds
        std::int64_t changed = 0;  // nanoseconds
    };

    // Locks the zip; the lines noted for the log meanwhile are logged once
    // the outermost lock of the thread is released.
    class TLock {
    public:
        explicit TLock(const TZipStreamArchive& zip);
        ~TLock();
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;

    private:
        const TZipStreamArchive& m_zip;
    };

    // Another Open of the file: a writable stream takes the place of one
    // open for reading only; the first to come loads the zip.
    void Join(const TSmartPointer<TStream>& stream, bool startAnew);
    // The first load of an archive made by Open.
    void Prepare(bool startAnew);
    // Notes the zip's device and inode in the table of open zips.
    void UpdateTableKey() const;

    // The libzip handle; raises when the zip was never loaded.
    ::zip* Zip();
    void Close();
    // Load without saving first; `keepHeld`: the held entries stay (a start
    // anew taken back), and an entry read that a held one replaces is
    // marked deleted again.
    void ReadZip(bool keepHeld = false);
    void Reindex();
    // The entries a name marks (see DeleteName).
    TZipDeletion Find(std::u16string_view name, bool loose) const;
    // Marks (or unmarks) the entries of a deletion, for the caller.
    void MarkDeleted(const TZipDeletion& deletion, bool deleted);
    // The name of an entry by its reference, marked deleted or not.
    std::u16string RefName(const TZipEntryRef& ref) const;
    // Notes the caller as an owner of the held changes and registers them.
    void NoteChange();
    // Recomputes the owners from the marks, and registers or unregisters.
    void UpdateOwners();
    // Drops the changes of `owners` (see above).
    void DropChangesOf(const std::vector<TChangeOwner>& owners);
    // Saves; a failure raises to a caller that owns some of the changes and
    // is kept for their owner otherwise (see above).
    void SaveChanges();
    // Writes the new zip (the entries not marked deleted and the held ones)
    // and loads it; raises, leaving the stream as it was, when that fails.
    void WriteNewZip();
    // The new zip beside a host file, renamed onto it; false when the
    // stream is no host file.
    bool ReplaceHostFile(const std::vector<bool>& keep, const TZipSaveProgress& progress);
    // Raises, naming the file, when it is no longer the zip that was read;
    // returns the path of the file (links followed).
    std::string CheckUnchanged(TFileStream& file) const;
    // Adds are held: the archive was made by Open and its stream is a host
    // file open for writing.
    bool Holding() const;
    // The entry's name as libzip shows it, or with its NUL characters
    // where the name holds some.
    std::u16string EntryName(std::uint64_t index) const;
    [[noreturn]] void RaiseZipError(const std::u16string& what);
    // Refuses an encrypted entry and one whose method cannot be decoded,
    // naming it by `item`.
    void CheckReadable(std::int32_t index, const std::u16string& item) const;
    std::int64_t ZipIndex(std::int32_t index) const;
    std::u16string ZipName() const;
    // Raises while a save of this thread is under way.
    void RefuseWhileSaving() const;

    mutable std::recursive_mutex m_mutex;
    // The depth of TLock on the thread that holds m_mutex, and the lines
    // for the log that wait for its release.
    mutable int m_lockDepth = 0;
    mutable std::vector<std::u16string> m_pendingLines;
    // Guards what the registry reads from any thread (m_owners,
    // m_registered, m_identity's device and inode); taken last, and no call
    // goes out while it is held.
    mutable std::mutex m_ownersMutex;
    TSmartPointer<TStream> m_stream;
    std::u16string m_name;
    std::int64_t m_startPosition = 0;
    std::unique_ptr<TSourceContext> m_context;
    ::zip* m_zip = nullptr;
    // The directory as the stream holds it, for saves; when it could not be
    // read, why (reading through libzip may still work).
    TZipDirectory m_directory;
    std::u16string m_directoryError;
    // Per libzip index: marked deleted, and by whom.
    struct TMark {
        bool deleted = false;
        TChangeOwner by = 0;
    };
    std::vector<TMark> m_marks;
    TZipItemArray m_entries;
    // Per entry: where it is.
    std::vector<TZipEntryRef> m_refs;
    // Added entries not yet saved.
    THeldZipStore m_held;
    // The zip starts anew: the stream's content is not read, and the next
    // save writes the zip whole; by whom.
    bool m_startAnew = false;
    TChangeOwner m_anewBy = 0;
    // A save is under way (on the thread that holds m_mutex).
    bool m_saving = false;
    // The owners of the changes held, and whether they are registered.
    std::vector<TChangeOwner> m_owners;
    bool m_registered = false;
    // Counts the saves and loads: a deletion marked before one is final.
    std::uint64_t m_generation = 0;
    bool m_holdChanges = false;
    TLoggerPtr m_logger;
    bool m_hostFile = false;
    TFileIdentity m_identity;
    // The file's real path, as the table of open zips knows it.
    std::string m_realPath;
};

} // namespace kestrun
