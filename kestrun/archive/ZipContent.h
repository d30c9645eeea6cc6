#pragma once
// TZipContent: the reader and writer of a zip file held in a TStream, on
// libzip: it reads the zip's directory, keeps the list of its entries with
// the marks of those deleted and the entries added (held), and writes the
// new zip. Not locked: its holder (TZipStreamArchive,
// archive/ZipStreamArchive.h) locks it and decides when it saves.
//
// The zip starts at the stream's position at creation and fills the stream
// from there to its end; an empty stream is an empty zip.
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
// checks that the file is still the zip it read, as it was read (device,
// inode, size, modification and change time), and refuses
// (EZipFileChanged), leaving it as it is, when it is not. A file with other
// names (hard links) changes its change time when a save replaces one of
// them: the save reports the old file's change time before and after it
// (TOldFile), and the holders of the other names take the new one for no
// change (AcceptChangeTime); the holder (archive/ZipStreamArchive.h) tells
// them. Over any other
// stream the new zip is made in memory and then copied over the stream from
// the start position, setting its size; a stream that writes back (an item
// of another archive: a zip inside a zip) is then written back at once. A
// failure puts the old bytes back.
//
// An added entry is deflated once into the THeldZipStore
// (archive/HeldZipStore.h), where it waits for the save that writes them
// all in one rewrite. Reads and listings see the held entries at once. A
// save that takes more than a second logs its progress.
//
// A zip that starts anew does not read what the stream holds; its save
// writes the new zip beside the file and renames it into place, and with
// nothing added that is an empty zip (its end record).
//
// Names: one rule (FindName). A name finds the last entry, in the zip's
// order, of exactly that name, else the last whose name matches it loosely:
// letter case ignored, "\" as "/", without a drive, the "/" in front and
// "." parts (LooseZipName), so that entries written by other tools under
// either separator are found. A write replaces the entry the name finds,
// every entry of exactly that entry's name, and stores its bytes under that
// name, at the end of the zip, where the same name finds them again; a name
// that finds none makes an entry of its plain form (ZipEntryName). So a write
// never renames an entry nor leaves two entries of one name, and openers of
// one item by two spellings write back into the entry they share. The loose
// form of each entry is made once, when it is read or added. A name ending
// in "/" or "\" is a directory entry.

#include "archive/Archive.h"
#include "archive/HeldZipStore.h"
#include "archive/ZipDirectory.h"
#include "base/HeldFileChanges.h"
#include "base/HeldItemBound.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct stat;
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
// The loose form of a name, which the look-up compares: in upper case, "/"
// for every "\", without a drive ("C:"), the "/" in front and "." parts.
std::u16string LooseZipName(std::u16string_view name);
// Equal in their loose forms.
bool ZipNamesMatch(std::u16string_view a, std::u16string_view b);
// The name an entry is stored under: "/" separates its parts (a "\" is a
// separator too), and a drive, the "/" in front and "." parts go.
// EArchiveException when a part is ".." or nothing but the root is left,
// when its UTF-8 is longer than the 65,535 bytes a zip's name field takes
// ("The item name "nnnn..." (70000 characters) cannot name an item in a zip:
// it is longer than 65535 bytes", the first 64 characters shown), and, as
// for a host file name
// (ToOsPath), when the name holds a unit that its UTF-8 cannot keep byte for
// byte ("The item name "\ud800" cannot name an item in a zip: it holds
// \ud800, an unpaired surrogate, which has no UTF-8 form"; a NUL: "...
// \u0000, which ends a name in zip readers"). Every route that stores a name
// takes it from here, so its UTF-8 is exact.
std::u16string ZipEntryName(std::u16string_view name);

// True for a host file (a TFileStream) opened for reading only.
bool ReadOnlyHostFile(const TStream& stream);

// An entry of the zip as read (its libzip index) or a held one (its id in
// the held store, which a compaction keeps).
struct TZipEntryRef {
    bool held = false;
    std::uint64_t index = 0;
};

// The entries a name marks deleted (or that a new entry replaces).
struct TZipDeletion {
    std::vector<TZipEntryRef> entries;
    bool Empty() const { return entries.empty(); }
};

// What a write of a name replaces and the name it stores (TZipContent::Target).
struct TZipTarget {
    // The name of the entry found, or the plain form of the name for none.
    std::u16string stored;
    // Every entry of exactly that name.
    TZipDeletion replaced;
};

// A zip file changed under its holder since it was read: the save is
// refused, and the text says that the changes not saved are dropped, as
// they are for their owner. KeptText() is the text for a save that another
// context's route tried, after which the owner keeps them.
class EZipFileChanged : public EArchiveException {
public:
    explicit EZipFileChanged(const std::u16string& zipName);
    std::u16string KeptText() const;

private:
    std::u16string m_zipName;
};

class TZipContent {
public:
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
        // Nanoseconds: as read, or as the library's own saves of other
        // names of the file left it (AcceptChangeTime).
        std::int64_t changed = 0;
    };

    // What a save over a host file did to the old file when other names
    // keep it (hard links): the rename took one name from it, which moved
    // its change time from `before` (as the check before the save found it)
    // to `after`.
    struct TOldFile {
        bool kept = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t before = 0;
        std::int64_t after = 0;
    };

    struct TSourceContext;

    // The file a stream's name leads to, links followed; empty when it
    // leads nowhere.
    static std::string RealPath(const TFileStream& file);
    // The stream as a host file (a TFileStream of a regular file), with its
    // status; null for any other stream.
    static TFileStream* HostFile(TStream* stream, struct stat& st);

    // Nothing is read until the holder reads the zip. `name` is kept for
    // messages only.
    TZipContent(TSmartPointer<TStream> stream, std::u16string name);
    ~TZipContent();
    TZipContent(const TZipContent&) = delete;
    TZipContent& operator=(const TZipContent&) = delete;

    // ---- the stream ----

    TStream& Stream() const { return *m_stream; }
    const TSmartPointer<TStream>& StreamPointer() const { return m_stream; }
    // Reads and writes go on through `stream` (the same file, opened
    // another way).
    void ReplaceStream(const TSmartPointer<TStream>& stream);
    // The stream was a host file when the zip was last read.
    bool IsHostFile() const { return m_hostFile; }
    const TFileIdentity& Identity() const { return m_identity; }
    // The file's change time from now on, for the check before a save: the
    // library's own saves of other names of the file (hard links) gave it
    // that one, and it is no change of the zip read.
    void AcceptChangeTime(std::int64_t changed);
    // The file's name, or the name given for messages.
    std::u16string ZipName() const;
    // The stream's name still leads to the host file as it was read: the
    // same device and inode, size, modification and change time (as
    // AcceptChangeTime moved it on). False once another program replaced,
    // rewrote, cut short or deleted it; true for any other stream.
    bool FileAsRead() const;

    // ---- reading ----

    // A read goes in three steps, between which the holder notes what it
    // keeps of the read. First the zip read goes (Close), with the held
    // entries, a deletion marked before is final, and the file is noted as
    // it is read, for the check before a save; `spillBesideFile`: the held
    // store, once it leaves memory, goes beside the host file.
    void BeginRead(bool spillBesideFile);
    // Then libzip opens the zip and the directory is read as the stream
    // holds it; false, with libzip's text or the fault in `error`, when the
    // zip cannot be read or its entries overlap (raise it with
    // RaiseZipError).
    bool OpenZip(std::u16string& error);
    // Then the entries are listed.
    void FinishRead();
    // The zip was read.
    bool Loaded() const { return m_zip != nullptr; }
    // The libzip handle; raises when the zip was never loaded.
    ::zip* Zip();
    // Lets the zip read go, with its entries and marks.
    void Close();
    // Raises the exception that made a read of the stream fail, or `what`.
    [[noreturn]] void RaiseZipError(const std::u16string& what);

    // ---- the entries ----

    // The entries not marked deleted, in the zip's order.
    std::int32_t Count() const { return static_cast<std::int32_t>(m_entries.size()); }
    TZipItem Item(std::int32_t index) const;
    const TZipItemArray& Items() const { return m_entries; }
    // The one look-up: the index of the entry a name finds (the last of
    // exactly that name, else the last that matches it loosely); -1 for
    // none. `loose` false: only an entry of exactly that name.
    std::int32_t FindName(std::u16string_view name, bool loose = true) const;
    // See TZipStreamArchive::ExtractToStream.
    bool ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                         const std::function<bool()>& stopRequested);
    // What a write of the name replaces and stores: the entry FindName
    // finds, with every entry of exactly its name, under that name; for
    // none, no entry, and the plain form of the name (ZipEntryName, which
    // raises for a name no entry can take).
    TZipTarget Target(std::u16string_view name, bool loose = true) const;

    // ---- the changes ----

    // Added entries, deletions or a new start not yet in the stream.
    bool HasChanges() const;
    // The zip starts anew: the stream's content is not read, and the next
    // save writes the zip whole.
    bool StartsAnew() const { return m_startAnew; }
    void SetStartAnew(bool startAnew) { m_startAnew = startAnew; }
    const THeldZipStore& Held() const { return m_held; }
    // Counts the saves and loads: a deletion marked before one is final.
    std::uint64_t Generation() const { return m_generation; }
    // Raises why the zip cannot be saved: its directory could not be read.
    void CheckDirectory() const;
    // Marks (or unmarks) the entries of a deletion.
    void MarkDeleted(const TZipDeletion& deletion, bool deleted);
    // Compacts the held store when that is worth it (see THeldZipStore).
    void CompactHeldIfWorthIt();
    // Holds an entry of the stored name with the bytes, then marks the
    // entries of `replaced` deleted. The entry is made before anything is
    // marked: when it cannot be made (no room for the held store, a folder
    // that takes no file) the zip stays as it was and the exception names
    // the cause. `deflate` false: the entry is stored as it is.
    void AddEntry(const std::u16string& stored, const std::vector<std::uint8_t>& bytes, const TZipDeletion& replaced,
                  bool deflate = true);
    // Drops every change (held entries, deletion marks, a start anew) and
    // lets the zip read go, without reading it again: the holder's one drop
    // (TZipStreamArchive::Drop) reads it again when it should.
    void Discard();

    // ---- writing ----

    // Writes the new zip (the entries not marked deleted and the held ones)
    // into the stream; raises, leaving the stream as it was, when that
    // fails. The zip is no longer new; the holder reads it again. A save
    // that takes more than a second logs its progress to `logger` once a
    // second; true when it did. `oldFile` says what the save did to the old
    // file when other names keep it.
    bool WriteNewZip(const TLoggerPtr& logger, TOldFile& oldFile);

private:
    // "The zip file "NAME" is damaged: " and the fault.
    std::u16string DamagedText(const std::u16string& fault) const;
    // What is wrong with a zip that libzip refused with `zipError`, as the
    // directory read as it stands tells it.
    std::u16string DirectoryFault(int zipError) const;
    // Lists the entries again from the marks and the held store.
    void Reindex();
    // The entry's name as libzip shows it, or with its NUL characters
    // where the name holds some.
    std::u16string EntryName(std::uint64_t index) const;
    // The new zip beside a host file, renamed onto it; false when the
    // stream is no host file.
    bool ReplaceHostFile(const std::vector<bool>& keep, const TZipSaveProgress& progress, TOldFile& oldFile);
    // Raises, naming the file, when it is no longer the zip that was read;
    // returns the path of the file (links followed).
    std::string CheckUnchanged(TFileStream& file) const;
    // Refuses an encrypted entry and one whose method cannot be decoded,
    // naming it by `item`.
    void CheckReadable(std::int32_t index, const std::u16string& item) const;
    std::int64_t ZipIndex(std::int32_t index) const;

    TSmartPointer<TStream> m_stream;
    std::u16string m_name;
    std::int64_t m_startPosition = 0;
    std::unique_ptr<TSourceContext> m_context;
    ::zip* m_zip = nullptr;
    // The directory as the stream holds it, for saves; when it could not be
    // read, why (reading through libzip may still work).
    TZipDirectory m_directory;
    std::u16string m_directoryError;
    // Per libzip index: marked deleted.
    std::vector<bool> m_marks;
    TZipItemArray m_entries;
    // Per entry: where it is, and its loose form (in m_readKeys or
    // m_heldKeys).
    std::vector<TZipEntryRef> m_refs;
    std::vector<const std::u16string*> m_keys;
    // Per libzip index, made once at the read: the entry as listed (none
    // when libzip cannot tell its sizes) and its loose form.
    std::vector<std::optional<TZipItem>> m_readItems;
    std::vector<std::u16string> m_readKeys;
    // Per held entry (as in m_held.Entries()): the loose form, made once at
    // the add (and for those kept by a compaction, again).
    std::vector<std::u16string> m_heldKeys;
    // Added entries not yet saved.
    THeldZipStore m_held;
    // The zip starts anew: the stream's content is not read, and the next
    // save writes the zip whole.
    bool m_startAnew = false;
    // Counts the saves and loads: a deletion marked before one is final.
    std::uint64_t m_generation = 0;
    bool m_hostFile = false;
    TFileIdentity m_identity;
};

} // namespace kestrun
