#pragma once
// TFileSystemArchive: the archive over a folder of the host's file system.
// It lists its current folder (including "." and "..") at the first use of
// the list after it was created, and on every Reload, SetCurrentDirectory and
// ChangeDirectory; the list does not follow later changes on disk. Names may
// use "\" or "/"; a name starting with "/" is absolute, any other is taken in
// the current folder, for every operation alike.

#include "archive/Archive.h"

namespace kestrun {

class TFileSystemArchive : public TArchive {
public:
    TFileSystemArchive(TLoggerPtr logger, std::u16string rootDirectory);

    const std::u16string& RootDirectory() const { return m_rootDirectory; }

    // The listed item at `index`; EArchiveException "index out of bounds: "
    // outside 0..ItemCount-1.
    TArchiveItem ItemsRead(std::int32_t index) override;
    // The first entry that the name (which may end in a "*"/"?" pattern)
    // finds; EArchiveException "Could not find <full path>".
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override { return static_cast<std::int32_t>(Items().size()); }
    std::u16string GetCurrentDirectory() override { return m_currentDirectory; }
    // The current folder becomes `value`, then the list is read again.
    void SetCurrentDirectory(const std::u16string& value) override;
    void Reload() override;
    // Opens the listed file at `index` in the current folder;
    // "Can not open a directory" for a folder.
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    // Mode 0 reads an existing file, 1 writes it, 2 does both, 3 creates or
    // empties it. Another mode raises "p_mode is unknown: <mode>", a name of
    // fewer than two characters "p_name is unknown: "<name>""; a file that
    // cannot be opened raises the file stream's error.
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    // The file is written beside its place under a temporary name and
    // renamed onto it at the flush (base/ReplacingFileStream.h); the names
    // refused are those OpenItem refuses.
    TSmartPointer<TStream> CreateItem(const std::u16string& name) override;
    // The file opens for reading as it is (changes held for it unsaved).
    bool ItemExists(const std::u16string& name) override;
    TSmartPointer<TStream> OpenItemToReplace(const std::u16string& name,
                                             const std::vector<std::uint8_t>& whenMissing) override;
    // Deletes the listed file; "Can not delete a directory" for a folder,
    // "Could not delete <name>" when the system refuses. A FIFO, a device
    // node or a socket is refused and stays ("Could not delete <name>. It is
    // a FIFO, not a regular file"); a link is deleted itself, not what it
    // leads to.
    void DeleteItem(std::int32_t index) override;
    void DeleteItem(const std::u16string& name) override;
    // A folder (or a link to one) of that name exists.
    bool DirectoryExists(const std::u16string& name) override;
    // Creates the folder and its missing parents; nothing when it exists;
    // "Can not create folder: <full path>" when it cannot be made.
    void CreateFolder(const std::u16string& path) override;
    // Appends `path` to the current folder's text as it stands (no
    // delimiter is put between), then reads the list again.
    void ChangeDirectory(const std::u16string& path) override;

    // The OS path of a name of this archive: "\" becomes "/", a relative
    // name is joined to the current folder; in the working folder ("."),
    // where the library starts, it stays as typed, and so do the texts that
    // name the file. An empty name is the current folder ("./").
    std::u16string ResolvePath(const std::u16string& name) const;
    // The resolved path; the changes held for the file are saved first, as
    // for every route that hands the file on.
    std::u16string HostFileName(const std::u16string& name) override;
    // Nothing to remove: a file written through CreateItem reaches its place
    // only at the flush, and a stopped write leaves the old file.
    void DropWrittenItem(const std::u16string& name) noexcept override;

private:
    // The list, read now if it has not been since the archive was made.
    const TArchiveItemArray& Items();
    const TArchiveItem& ListedItem(std::int32_t index);

    std::u16string m_rootDirectory;
    std::u16string m_currentDirectory;
    TArchiveItemArray m_items;
    // The library makes this archive over the working folder at every
    // start, and most runs never list it: a stat of each entry of a folder
    // that may be large is read when it is first wanted.
    bool m_listed = false;
};

// A new stream that writes the host file at `path` (as ResolvePath gives
// it) whole and anew, as CreateItem does: beside its place, renamed onto it
// at the flush, which is the stream's only one. An archive in front that
// saves an item more than once (an encrypted item holding a zip) takes one
// per save.
TSmartPointer<TStream> CreateReplacingHostFile(const std::u16string& path, TLogger* logger);

} // namespace kestrun
