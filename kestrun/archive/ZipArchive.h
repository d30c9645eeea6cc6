#pragma once
// TZipArchive: a zip in a stream as an archive. It lists the zip's
// entries (all of them, whatever the current directory) as they are now,
// with what was written through it and through every other holder of the
// same file, and opens items as TZipStreams that share its zip component.
// The current directory is put in front of the names it opens, joined with
// "\".
//
// A stream it opened may outlive the archive: the stream keeps the zip
// component (and through it the zip's stream) alive.
//
// The component holds the items written back until a save (see
// ZipStreamArchive.h): at Save, at a Reload, at the points
// base/HeldFileChanges.h names, and when the held items reach the zip's
// size; never when the archive goes. Over a host file the component is the
// one of that file name in the process, which every opener of the file
// shares (the mounts, the ps writer and reader, firmware packages: every
// route of OpenZipOn), as every opener of an item shares the one of that
// item.

#include "archive/Archive.h"
#include "archive/ZipStream.h"

namespace kestrun {

// A zip opened on what a name leads to, a host file or an item of a zip at
// any depth, as every route opens one (a mount, the ps writer and reader).
struct TZipOpened {
    std::shared_ptr<TZipStreamArchive> zip;
    // The stream the opener writes back through when it is done: the one
    // the zip is in. A second opener of an item gets the stream that the
    // first one's zip writes back through; the stream opened for it is
    // given up and never writes.
    TSmartPointer<TStream> stream;
    // The opener only reads: mode "read", or a host file open for reading
    // only. Its writes are refused whatever the other openers of the zip
    // may do.
    bool readOnly = false;
    // For a zip on an item of an archive that is neither a zip nor the file
    // system (an encrypted archive's, a pad's, ...): the archive the name
    // was given to and the name, by which the zip opens the item again once
    // another route wrote it (NoteItemWritten); null otherwise.
    TArchive* door = nullptr;
    std::u16string name;
};

// Opens the zip that `name` leads to in `archive` in the mode of "al
// mount" (omRead, omReadWrite, omWrite, omCreate), with the same rules for
// an item of a zip as for a host file: a missing item opens only with
// omCreate, the others raise EFOpenError "Cannot open file "<name>". No
// such file or directory"; omWrite reads nothing, so it refuses an item
// that holds a zip (EReadError "Stream read error") and takes an empty one
// for an empty zip; omCreate starts the zip anew and leaves the item as it
// is until the first save. The item is the entry its name finds, by its
// exact name first; every opener of one item (or host file) shares one
// zip. `messageName` names the zip in messages when given.
TZipOpened OpenZipOn(TArchive& archive, const std::u16string& name, std::uint8_t mode, TLoggerPtr logger,
                     std::u16string messageName = {});

// Another route than the zips on it opens the item `name` of `archive` to
// write (a write, a copy, an append, a delete): every zip opened through
// OpenZipOn on that item of an archive that is neither a zip nor the file
// system (two names are one item when the archives' look-ups say so) lets
// its stream go unwritten, and its openers open the item again before their
// next use (TZipArchive::Zip, every use of a mount), as the zips on an item
// of a zip read it again. A save of such a zip after that (through a file of
// it opened before) is refused (EZipFileChanged, naming the item as its
// opener did), as is the save of one that holds a start anew when its item
// changed by a route that did not go through the door (the door's
// TArchive::ItemStamp changed): the item keeps what is there. The zips' own
// openings of their item do not count. Never raises.
void NoteItemWritten(TArchive& archive, const std::u16string& name) noexcept;

class TZipArchive : public TArchive {
public:
    // The zip starts at the stream's position. `archiveIsPrivate`: the
    // archive is the stream's only holder and lets it go when it goes.
    // `startAnew`: the zip becomes empty, the stream's content unread (the
    // file stays as it is until the first save). A stream opened for
    // reading only makes a mount that refuses writes.
    TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TSmartPointer<TStream> stream, bool startAnew = false);
    // The archive of a zip that OpenZipOn opened; its writes follow the
    // opener's mode.
    TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TZipOpened opened);
    ~TZipArchive() override;

    // Writes the items held for the zip into its stream; raises when the
    // save fails, and "is being saved" during a save of the zip.
    void Save();
    // The stream the zip is in (an item of another archive for a zip inside
    // a zip), to be written back when the mount goes; one that another
    // route's write over the item let go writes nothing.
    const TSmartPointer<TStream>& Stream() const { return m_zipArchiveStream; }
    // The zip as it is now, for an opener that keeps the archive and works
    // on the zip itself (the ps writer and reader): on a door's item whose
    // item another route wrote, the zip of the item as it is now (as every
    // use of a mount opens it), and Stream() then the stream it writes
    // back through.
    std::shared_ptr<TZipStreamArchive> Zip() const
    {
        Fresh();
        return m_zipStreamArchive;
    }

    TArchiveItem ItemsRead(std::int32_t index) override;
    // The entry the name finds (TZipContent::FindName, the one look-up);
    // the result carries the name as asked. Exception "Item not
    // found: <name>" when none does.
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override;
    std::u16string GetCurrentDirectory() override { return m_currentDirectory; }
    void SetCurrentDirectory(const std::u16string& value) override;
    void Reload() override;
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    // The entry the name finds, by its name; a name that finds none by its
    // loose form, which the entry it would make is found by, marked
    // missing (TZipStreamArchive::ItemIdentity).
    TItemIdentity ItemIdentity(const std::u16string& name) override;
    // Every item of the zip has the zip's stamp (TZipStreamArchive::ReadStamp):
    // it changes when the zip reads its stream again for what another route
    // or program left there.
    std::string ItemStamp(const std::u16string& name) override;
    // Does nothing: a zip needs no folder entries.
    void CreateFolder(const std::u16string& path) override;
    void ChangeDirectory(const std::u16string& path) override;

    // The name an item name opens: unchanged when the current directory is
    // empty or the name's second character is ":", else the directory, a
    // "\" unless it ends in "\" or "/", and the name.
    std::u16string ItemPath(const std::u16string& name) const;

    TZipItemArray Items() const;

private:
    // A zip on an item of a door whose item another route wrote
    // (NoteItemWritten) is replaced by the one that opens the item as it is
    // now, shared with the other openers of the item, before any use.
    void Fresh() const;

    TArchive* m_door = nullptr;
    std::u16string m_doorName;
    mutable TSmartPointer<TStream> m_zipArchiveStream;
    std::int64_t m_zipArchiveStreamStartPosition = 0;
    bool m_archiveIsPrivate = false;
    bool m_readOnly = false;
    std::u16string m_currentDirectory;
    mutable std::shared_ptr<TZipStreamArchive> m_zipStreamArchive;
};

} // namespace kestrun
